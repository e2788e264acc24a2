/*
 * Emulates a storage array controller: a JSON state is read into a checked Model, and SCSI and
 * vendor (BMIC) requests are answered from that Model as byte buffers. execute picks the target
 * from the LUN and the command from the CDB; a builder fills a Block by dictionary field names,
 * patches from the state may be laid over it, and answer cuts the result to the length asked for.
 * A write builds a new state and a new Model and then swaps both in, so a Model in use is not
 * edited. A bad state throws ControllerStateError, while a malformed request comes back as a
 * status.
 */
#include "platform/emulator/kestrel/kestrel_controller.h"
#include "platform/emulator/kestrel/storage_box.h"

#include "dictionary/structure_table.h"

#include <algorithm>
#include <list>
#include <utility>
#include <functional>
#include <cstring>
#include <unordered_map>
#include <map>
#include <mutex>
#include <set>

namespace Emulator {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- layouts


std::size_t offsetOf(const char* structure, const char* name) {
    // An unknown name throws std::logic_error in fieldOf, so a misspelt field fails on first use
    // instead of yielding a wrong offset.
    return fieldOf(structure, name).offset;
}

// Stops at the end of bytes, so a value that runs past it reads as if its high bytes were zero.
// The bytes 34 12 with width 2 give 0x1234. The width must not exceed 8, the size of the result.
std::uint64_t readLE(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// Unlike readLE this refuses a field that reaches past the buffer, because a half-written value
// would go unnoticed. Bits of value above the width are dropped, so callers clip beforehand: 0x1FF
// written with width 1 leaves 0xFF.
void writeLE(Bytes& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    if (offset + width > bytes.size()) {
        throw std::logic_error("answer field beyond its structure");
    }
    for (std::size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Bits count from the lowest bit of the first byte: bit 10 is mask 0x04 in byte 1. A bit outside
// the map is skipped without an error, so a drive number too high for a fixed map is simply left
// out there and shows up in the extended map.
void setBit(Bytes& bytes, std::size_t offset, std::size_t length, unsigned bit) {
    if (bit / 8 < length && offset + bit / 8 < bytes.size()) {
        bytes[offset + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

// The inverse of setBit over a whole map: byte 1 holding 0x04 yields 10. It indexes bytes without
// a bounds check, so the caller has to know that offset + length lies inside; decodeRecord tests
// the extended offsets before it calls this.
std::set<std::uint16_t> readMap(const Bytes& bytes, std::size_t offset, std::size_t length) {
    std::set<std::uint16_t> bits;
    for (std::size_t i = 0; i < length * 8; ++i) {
        if (bytes[offset + i / 8] & (1u << (i % 8))) {
            bits.insert(static_cast<std::uint16_t>(i));
        }
    }
    return bits;
}

// A controller structure being filled: fields by their dictionary names,
// multi-byte values little-endian, texts cut to the field and padded.
class Block {
public:
    // Allocates the structure plus extra zero bytes behind it, which is where extended maps and
    // tables go. The Block keeps the pointer to the structure name and not the text, so the name
    // must outlive it; the callers here pass literals.
    Block(const char* structure, std::size_t extra) : structure_(structure), bytes_(sizeOf(structure) + extra, 0) {}
    // Takes over bytes that exist already without checking their length. On a short buffer get
    // would read zeros and set would throw, so decodeRecord tests the size first and the
    // configuration answers allocate it.
    Block(const char* structure, Bytes bytes) : structure_(structure), bytes_(std::move(bytes)) {}

    std::size_t offset(const char* name) const { return offsetOf(structure_, name); }
    std::uint64_t get(const char* name) const {
        const auto& field = fieldOf(structure_, name);
        return readLE(bytes_, field.offset, field.size);
    }
    // The width comes from the dictionary, so a caller cannot get it wrong. Fields of other sizes
    // are texts or maps and go through text, setBitIn or clear. rawFields applies the same size
    // test while the state is read, which keeps this throw from firing when those fields are laid
    // over an answer.
    void set(const char* name, std::uint64_t value) {
        const auto& field = fieldOf(structure_, name);
        if (field.size != 1 && field.size != 2 && field.size != 4 && field.size != 8) {
            throw std::logic_error(std::string("not a number field: ") + name);
        }
        writeLE(bytes_, field.offset, field.size, value);
    }
    void text(const char* name, const std::string& value, char pad) { textAt(fieldOf(structure_, name), 0, value, pad); }
    // A text field of a structure nested at `base`.
    void textAt(const Dictionary::FieldRecord& field, std::size_t base, const std::string& value, char pad) {
        // The field is written to its full width: a longer text is cut and a shorter one is filled
        // with pad. A text that fills the field therefore has no terminator. at() throws
        // std::out_of_range if base leads past the buffer.
        const std::size_t at = base + field.offset;
        for (std::size_t i = 0; i < field.size; ++i) {
            bytes_.at(at + i) = static_cast<std::uint8_t>(i < value.size() ? value[i] : pad);
        }
    }
    void setBitIn(const char* name, unsigned bit) {
        const auto& field = fieldOf(structure_, name);
        setBit(bytes_, field.offset, field.size, bit);
    }
    void clear(const char* name) {
        // Needed before a map is filled again, because setBitIn adds bits and does not remove old
        // ones.
        const auto& field = fieldOf(structure_, name);
        std::fill_n(bytes_.begin() + field.offset, field.size, 0);
    }
    // Direct access for what has no dictionary field of its own: extended maps, and fields of
    // nested structures. A builder that returns this by value copies the buffer, so the Block may
    // end with the function.
    Bytes& bytes() { return bytes_; }

private:
    const char* structure_;
    Bytes bytes_;
};

// ---------------------------------------------------------------- RAID rules

// The RAID level a configuration describes ("" when none).
std::string raidLevel(std::uint8_t faultTolerance, std::uint8_t distribution, std::uint16_t consumed) {
    // Mode 2 covers both kinds of mirror, told apart by the drives consumed: a pair consumes 1 and
    // is "1", four drives consume 2 and are "10". Modes 3 and 5 are split by distribution, where 2
    // gives the plain level and other values the nested one.
    switch (faultTolerance) {
    case 0: return "0";
    case 1: return "4";
    case 2: return consumed == 1 ? "1" : "10";
    case 3: return distribution == 2 ? "5" : "50";
    case 4: return "51";
    case 5: return distribution == 2 ? "6" : "60";
    // The three-way mirrors are taken with distribution 2 alone. Three drives consume 2 and read
    // as "1ADM"; six consume 4 and read as "10ADM".
    case 6:
        if (distribution != 2) {
            return "";
        }
        return consumed < 3 ? "1ADM" : "10ADM";
    default: return "";
    }
}

// Data drives of a level over n drives in g parity groups; false when the
// count is impossible for the level.
bool dataDriveCount(const std::string& level, unsigned n, unsigned g, unsigned& data) {
    // data is assigned before the count is judged, so it holds a meaningless number when the
    // result is false: level "5" over 0 drives wraps around. Use it after a true result only.
    if (level == "0") { data = n; return n != 0; }
    if (level == "1") { data = n / 2; return n == 2; }
    if (level == "1ADM") { data = n / 3; return n == 3; }
    if (level == "10") { data = n / 2; return n >= 4 && n % 2 == 0; }
    if (level == "10ADM") { data = n / 3; return n >= 6 && n % 3 == 0; }
    if (level == "4" || level == "5") { data = n - 1; return n > 2; }
    if (level == "6") { data = n - 2; return n > 3; }
    // Nested levels need at least two equal groups of three or more: 6 drives in 2 groups lose one
    // drive per group and leave 4 for data. g > 1 is tested ahead of the modulo, so a group count
    // of 0 does not divide by zero.
    if (level == "50") {
        if (n > 5 && g > 1 && n % g == 0 && n / g > 2) { data = n - g; return true; }
        return false;
    }
    if (level == "60") {
        // Each group gives up two drives here and needs at least four: 8 drives in 2 groups leave
        // 8 - 4 = 4 for data.
        if (n > 7 && g > 1 && n % g == 0 && n / g > 3) { data = n - 2 * g; return true; }
        return false;
    }
    // Half of the drives mirror the other half, and one more goes to parity: 6 drives leave 6 / 2
    // - 1 = 2 for data.
    if (level == "51") { data = n / 2 - 1; return n >= 6 && n % 2 == 0; }
    return false;
}

// The record fields from which raidLevel names a level. synthesizeRecord writes them and
// decodeRecord reads them, so each form has to lead back to its own name: "10" over 4 drives
// consumes 2, and raidLevel(2, 0, 2) is "10" again.
struct RaidForm {
    std::uint8_t faultTolerance;
    std::uint8_t distribution;
    // drives consumed for fault tolerance, from the drive count
    std::uint16_t (*consumed)(unsigned n);
};

// The levels a state may name without a configuration record.
bool raidForm(const std::string& level, RaidForm& form) {
    // "50", "60" and "51" are not in this table, so a state has to give such a drive by a stored
    // configuration record. The lambdas capture nothing, which lets them convert to the plain
    // function pointer in RaidForm.
    static const std::map<std::string, RaidForm> forms = {
        {"0", {0, 0, [](unsigned) -> std::uint16_t { return 0; }}},
        {"1", {2, 0, [](unsigned) -> std::uint16_t { return 1; }}},
        {"10", {2, 0, [](unsigned n) -> std::uint16_t { return static_cast<std::uint16_t>(n / 2); }}},
        {"1ADM", {6, 2, [](unsigned) -> std::uint16_t { return 2; }}},
        {"10ADM", {6, 2, [](unsigned n) -> std::uint16_t { return static_cast<std::uint16_t>(n / 3 * 2); }}},
        {"4", {1, 0, [](unsigned) -> std::uint16_t { return 1; }}},
        {"5", {3, 2, [](unsigned) -> std::uint16_t { return 1; }}},
        {"6", {5, 2, [](unsigned) -> std::uint16_t { return 2; }}},
    };
    const auto found = forms.find(level);
    if (found == forms.end()) {
        return false;
    }
    form = found->second;
    return true;
}

// ---------------------------------------------------------------- texts

std::uint64_t fnv1a(const std::string& text) {
    // The 64-bit FNV-1a hash: xor with the byte, then multiply by the prime. Volume identifiers
    // and world-wide names are built on it, so a change here gives an unchanged state new
    // identities in the eyes of a host.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string toHex(const std::uint8_t* bytes, std::size_t length) {
    // Two upper-case digits per byte, which parseHexBytes reads back. The configuration,
    // identifier and blocks of a logical drive make this round trip whenever the state is
    // rewritten.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}


// An invented 8-byte world-wide name for a device serial.
std::uint64_t worldWideName(const std::string& serial, std::uint16_t number) {
    // The top four bits are fixed at 5 and the other 60 come from the hash. Mixing in the drive
    // number keeps drives with equal serials apart.
    return (0x5ull << 60) | ((fnv1a(serial) ^ number) & 0x0FFFFFFFFFFFFFFFull);
}

}  // namespace

// ---------------------------------------------------------------- model

enum class DriveType { Sas, Sata, Tape };

// One entry of the state's "physicalDrives". position is its index in that list, which arrays
// refer to; number is what drive maps and commands use. The two differ as soon as the state gives
// explicit numbers, and mixing them up names the wrong drive.
struct PhysicalDrive {
    std::size_t position = 0;
    std::uint16_t number = 0;
    std::uint32_t bay = 0;
    std::string serial;
    std::string model;
    std::string firmware;
    std::uint64_t blocks = 0;
    DriveType type = DriveType::Sas;
    // What the identify, statistics and erase-progress answers report.
    std::string port = "1I";
    std::uint32_t box = 1;
    std::uint32_t rpm = 0;
    bool ssd = false;
    bool failed = false;
    std::uint32_t failureReason = 0;
    bool predictiveFailure = false;
    std::uint32_t eraseState = 0;
    // Wear of a solid-state drive, as its gauge and its own logs report it.
    std::uint32_t powerOnHours = 0;
    // 10000 is full endurance, the point where the gauge trips. readModel caps the value at
    // 0x7FFF, which leaves bit 15 of the reported word free for wearLogFull.
    std::uint32_t enduranceUsed = 0;  // hundredths of a percent
    bool wearLogFull = false;
    std::uint32_t powerCycles = 0;
    // Raw fields by their dictionary name, applied last.
    std::vector<std::pair<std::string, std::uint64_t>> identify;
    std::vector<std::pair<std::string, std::uint64_t>> statistics;
};

// What a configuration record says, once checked.
struct Configuration {
    // Kept whole because senseConfiguration reports it back, including fields that nothing here
    // interprets.
    Bytes record;  // as written
    // Drive numbers, not positions, as decoded from the record's drive map. This exact set also
    // identifies the array a logical drive belongs to.
    std::set<std::uint16_t> data;
    std::set<std::uint16_t> spares;
    std::string raid;
    std::uint64_t blocks = 0;          // volume size
    std::uint64_t blocksPerDrive = 0;  // derived as the controller derives it
    std::uint64_t dataOffset = 0;
};

// activeSpares and originalData come from the state's entry and are not part of the configuration
// record. A configuration written by a host starts without them, even when it replaces a drive
// that had them.
struct LogicalDrive {
    std::uint16_t number = 0;
    Configuration configuration;
    // Stays the same when the configuration of an existing drive is rewritten, so it outlives
    // changes of size and level.
    std::array<std::uint8_t, 16> identifier{};
    std::size_t array = 0;  // position in the state's "arrays"
    std::map<std::uint32_t, Bytes> blocks;  // host blocks held, 512 bytes each; others read as zeros
    std::set<std::uint16_t> activeSpares;   // spares standing in for a failed drive
    bool transforming = false;              // an original configuration exists
    std::set<std::uint16_t> originalData;   // its data drives before the transformation
    nlohmann::json entry;                   // the state's entry, for the fields only others read
};

// A drive enclosure cabled to the controller, as SenseBusParameters reports it.
struct Enclosure {
    std::string vendor = "ZX";
    std::string product;
    std::string revision = "0100";
    std::string serial;
    std::string port = "1I";
    std::uint32_t box = 1;
    std::uint32_t bays = 8;
    bool external = false;
    std::uint8_t alarmStatus = 0;
    std::uint8_t temperatureStatus = 0;
    std::uint8_t validAlarmBits = 0;
};

// A port of the controller, as SenseSubsystemInformation reports it.
struct Port {
    std::string name;
    bool external = false;
    std::uint64_t sasAddress = 0;
};

// The parsed and checked form of one state. Controllers hold it through a pointer to const and may
// share it, so a change means a new Model. byNumber stores indices into drives, so drives must
// keep its order once byNumber is filled.
struct KestrelController::Model {
    std::uint8_t slot = 255;
    std::string serial;
    std::uint32_t boardId = 0x53037A31;
    std::string product = "ZX KESTREL";
    std::string firmware = "1.00";
    bool sas = false;
    std::uint16_t maxLogical = 32;
    std::uint16_t maxPhysical = 128;
    std::uint8_t drivesPerBus = 16;
    std::uint16_t cacheMiB = 1024;
    std::uint8_t readPercent = 25;
    std::uint64_t nextIdentifier = 1;
    std::vector<PhysicalDrive> drives;
    std::map<std::uint16_t, std::size_t> byNumber;
    // Tells an absent "enclosures" key from an empty list. Without the key senseBusParameters
    // shows the drives on every bus; with an empty list it shows none.
    bool hasEnclosures = false;
    std::vector<Enclosure> enclosures;
    std::vector<Port> ports;
    // Ordered by number, which makes the logical LUN list come out ascending.
    std::map<std::uint16_t, LogicalDrive> logical;
    // "answers": byte patches laid over an answer, by answer key.
    std::map<std::string, std::vector<std::pair<std::size_t, Bytes>>> patches;

    // Past 128 drives the 16 bytes of a fixed map are too few, and answers carry extended maps
    // behind the fixed structure. readModel allows such a limit only with sas set.
    bool extendedPhysical() const { return maxPhysical > 128; }
    bool extendedLogical() const { return maxLogical > 32; }
    // Bytes in one drive map: 16 up to 128 drives, 128 for 1024 drives, and 17 for 129, since a
    // started byte counts in full.
    std::size_t physicalMapBytes() const { return extendedPhysical() ? (maxPhysical + 7u) / 8u : 16u; }
    std::size_t logicalMapBytes() const { return (maxLogical + 7u) / 8u; }

    // Null for a number that no drive has. The pointer leads into drives, so it is good only while
    // this Model lives.
    const PhysicalDrive* drive(std::uint16_t number) const {
        const auto found = byNumber.find(number);
        return found == byNumber.end() ? nullptr : &drives[found->second];
    }
};

namespace {

using Model = KestrelController::Model;

const char* const Config = "LOGICAL_DRIVE_CONFIG";

// Reads and checks a configuration record against the controller's drives.
// Answers the reason for refusing it, or "" with `out` filled. A record with
// no assigned-drive count deletes, whatever its drive map still names (the
// library sends the record it read back with the count cleared); `isDelete`
// says so.
std::string decodeRecord(const Model& model, const Bytes& record, Configuration& out, bool& isDelete) {
    // A delete returns "" just like a good record, but with raid and the sizes in out left unset.
    // Callers must look at isDelete before they use out. After a refusal out may be half filled.
    isDelete = false;
    const std::size_t fixed = sizeOf(Config);
    if (record.size() < fixed) {
        return "configuration record shorter than " + std::to_string(fixed) + " bytes";
    }
    Block block(Config, record);
    const std::size_t mapBytes = model.physicalMapBytes();
    // Up to 128 drives the maps are fixed fields; beyond that the record itself says where they
    // are. Those offsets come from the sender, so they are compared with the record's size before
    // readMap indexes with them.
    std::size_t dataAt = block.offset("pbBigDriveAssignmentMap");
    std::size_t spareAt = block.offset("pbBigSpareAssignmentMap");
    if (model.extendedPhysical()) {
        dataAt = block.get("wOffsetToExtendedDriveAssignmentMap");
        spareAt = block.get("wOffsetToExtendedSpareAssignmentMap");
        if (dataAt == 0 || dataAt + mapBytes > record.size() || spareAt == 0 || spareAt + mapBytes > record.size()) {
            return "extended drive maps lie outside the configuration record";
        }
    }
    out = Configuration{};
    out.record = record;
    out.data = readMap(record, dataAt, mapBytes);
    out.spares = readMap(record, spareAt, mapBytes);

    const unsigned assigned = static_cast<unsigned>(block.get("wAssignedDrives"));
    if (assigned == 0) {
        isDelete = true;
        return "";
    }
    // Count and map say the same thing twice. If they differed, the capacity arithmetic below
    // would spread the volume over a wrong number of drives.
    if (assigned != out.data.size()) {
        return "assigned-drive count " + std::to_string(assigned) + " does not match the " +
               std::to_string(out.data.size()) + " drives of the drive map";
    }
    const auto faultTolerance = static_cast<std::uint8_t>(block.get("wFaultToleranceMode"));
    out.raid = raidLevel(faultTolerance, static_cast<std::uint8_t>(block.get("bDataDistributionMode")),
                         static_cast<std::uint16_t>(block.get("wDrivesConsumedForFaultTolerance")));
    unsigned dataDrives = 0;
    // The stripe arithmetic below divides by dataDrives, so a zero must not get past this point. A
    // record for level "1" with 3 assigned drives ends here, because that level needs exactly 2.
    if (out.raid.empty() ||
        !dataDriveCount(out.raid, assigned, static_cast<unsigned>(block.get("bNumberOfParityGroups")), dataDrives) ||
        dataDrives == 0) {
        return "drive count " + std::to_string(assigned) + " is impossible for the fault tolerance given";
    }

    const std::size_t table = block.offset("logicalDriveParamTable");
    const std::uint64_t cylinders = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "wMaxCylinders"), 2);
    const std::uint64_t heads = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "bMaxHeads"), 1);
    const std::uint64_t sectors = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "bSectorsPerTrack"), 1);
    // 0xFFFF cylinders mean that the size stands in the 64-bit field. Otherwise it follows from
    // the geometry: 1000 cylinders * 255 heads * 32 sectors = 8160000 blocks.
    out.blocks = cylinders == 0xFFFF ? block.get("qwBigBlocksInLogicalDrive") : cylinders * heads * sectors;
    const std::uint64_t stripe = block.get("wDistribution");
    // Both values are needed below, where stripe is a divisor.
    if (out.blocks == 0 || stripe == 0) {
        return "the record gives no volume size or stripe size";
    }
    // When the full stripes divide evenly, what is left over is added to each drive's share. 2100
    // blocks with stripe 512 on 2 data drives are 4 full stripes, so the share is 1024 + 52 =
    // 1076.
    if ((out.blocks / stripe) % dataDrives == 0) {
        out.blocksPerDrive = out.blocks / (stripe * dataDrives) * stripe + out.blocks % stripe;
    } else {
        // Otherwise the share is rounded up to whole stripes. 1536 blocks on 2 data drives are 3
        // stripes, so each drive gives 1 + 1 stripes, or 1024 blocks.
        out.blocksPerDrive = (out.blocks / (stripe * dataDrives) + 1) * stripe;
    }
    out.dataOffset = block.get("dwDataOffset");
    // All ones in the 32-bit field say that the offset stands in the 64-bit field.
    // synthesizeRecord writes by the same rule.
    if (out.dataOffset == 0xFFFFFFFFu) {
        out.dataOffset = block.get("qwExtendedOffsetToData");
    }

    for (const std::uint16_t number : out.data) {
        const PhysicalDrive* drive = model.drive(number);
        if (drive == nullptr || drive->type == DriveType::Tape) {
            return "the record names drive " + std::to_string(number) + ", which the controller does not have";
        }
        // The offset is compared first so that the subtraction cannot wrap. On a drive of 1000
        // blocks a share of 400 fits at offset 600 and is refused at 601.
        if (out.dataOffset > drive->blocks || out.blocksPerDrive > drive->blocks - out.dataOffset) {
            return "the logical drive does not fit on drive " + std::to_string(number);
        }
    }
    for (const std::uint16_t number : out.spares) {
        const PhysicalDrive* drive = model.drive(number);
        if (drive == nullptr || drive->type == DriveType::Tape) {
            return "the record names spare " + std::to_string(number) + ", which the controller does not have";
        }
        if (out.data.count(number) != 0) {
            return "drive " + std::to_string(number) + " is both data drive and spare";
        }
    }
    return "";
}

// Why a configuration cannot sit beside the other logical drives ("" when it can).
std::string conflictWith(const Model& model, const Configuration& c, std::uint16_t number) {
    // Runs over the drives already in the model and stops at the first conflict. The drive's own
    // number is passed over, so a new configuration is not measured against the one it replaces.
    for (const auto& [otherNumber, other] : model.logical) {
        if (otherNumber == number) {
            continue;
        }
        const Configuration& o = other.configuration;
        // Logical drives that have one data drive in common must have the same set of them. A
        // partial overlap would put one disk into two different arrays.
        const bool shares = std::any_of(c.data.begin(), c.data.end(), [&](std::uint16_t d) { return o.data.count(d); });
        if (shares) {
            if (o.data != c.data) {
                return "its drives already belong to the array of logical drive " + std::to_string(otherNumber);
            }
            // Both ranges are half-open, so neighbours are allowed: with one drive on blocks 0 to
            // 999, a start at 1000 is fine and a start at 999 overlaps.
            const bool overlaps = c.dataOffset < o.dataOffset + o.blocksPerDrive &&
                                  o.dataOffset < c.dataOffset + c.blocksPerDrive;
            if (overlaps) {
                return "it overlaps the space of logical drive " + std::to_string(otherNumber);
            }
        }
        for (const std::uint16_t d : c.data) {
            if (o.spares.count(d)) {
                return "drive " + std::to_string(d) + " is a spare of logical drive " + std::to_string(otherNumber);
            }
        }
        // The reverse of the check before it. Two logical drives may still name the same spare, as
        // nothing here compares spares with spares.
        for (const std::uint16_t s : c.spares) {
            if (o.data.count(s)) {
                return "spare " + std::to_string(s) + " is a data drive of logical drive " + std::to_string(otherNumber);
            }
        }
    }
    return "";
}

// A record for a logical drive that the state gives by its summary.
Bytes synthesizeRecord(const Model& model, const RaidForm& form, const std::set<std::uint16_t>& data,
                       const std::set<std::uint16_t>& spares, unsigned dataDrives, std::uint64_t blocksPerDrive,
                       std::uint64_t dataOffset, std::uint16_t number) {
    // The result passes through decodeRecord like a record sent by a host, so each value has to
    // decode to what was given here. On an extended controller the two maps follow directly behind
    // the fixed structure, data first.
    const std::size_t mapBytes = model.physicalMapBytes();
    Block block(Config, model.extendedPhysical() ? 2 * mapBytes : 0);
    const std::uint64_t stripe = 512;
    const std::uint64_t rest = blocksPerDrive % stripe;
    // Undoes the share that decodeRecord computes: 1076 blocks per drive leave a rest of 52, so 2
    // data drives make 2 * 1024 + 52 = 2100 blocks, and these decode to 1076 again.
    const std::uint64_t blocks = dataDrives * (blocksPerDrive - rest) + rest;
    // identifyLogicalDrive reports this as the volume identifier; the number in the low bits keeps
    // the drives of one controller apart.
    block.set("dwSignature", 0x4B000000u | number);
    block.set("bDataDistributionMode", form.distribution);
    block.set("wPhysicalDrives", data.size());
    block.set("wAssignedDrives", data.size());
    block.set("wFaultToleranceMode", form.faultTolerance);
    block.set("wDrivesConsumedForFaultTolerance", form.consumed(static_cast<unsigned>(data.size())));
    block.set("qwBigBlocksInLogicalDrive", blocks);
    block.set("wBlockSize", 512);
    const std::size_t table = block.offset("logicalDriveParamTable");
    // This value makes decodeRecord take the size from the 64-bit field, so the heads and sectors
    // below do not enter into it.
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "wMaxCylinders"), 2, 0xFFFF);
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "bMaxHeads"), 1, 255);
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "bSectorsPerTrack"), 1, 32);
    block.set("wDistribution", stripe);
    // The comparison includes 0xFFFFFFFF itself: in the 32-bit field that offset would be taken
    // for the marker, so it has to go into the 64-bit field too.
    if (dataOffset >= 0xFFFFFFFFu) {
        block.set("dwDataOffset", 0xFFFFFFFFu);
        block.set("qwExtendedOffsetToData", dataOffset);
    } else {
        block.set("dwDataOffset", dataOffset);
    }
    std::size_t dataAt = block.offset("pbBigDriveAssignmentMap");
    std::size_t spareAt = block.offset("pbBigSpareAssignmentMap");
    if (model.extendedPhysical()) {
        dataAt = sizeOf(Config);
        spareAt = dataAt + mapBytes;
        block.set("wOffsetToExtendedDriveAssignmentMap", dataAt);
        block.set("wOffsetToExtendedSpareAssignmentMap", spareAt);
    }
    for (const std::uint16_t d : data) setBit(block.bytes(), dataAt, mapBytes, d);
    for (const std::uint16_t s : spares) setBit(block.bytes(), spareAt, mapBytes, s);
    return block.bytes();
}

std::array<std::uint8_t, 16> derivedIdentifier(const Model& model, std::uint16_t number) {
    // Bytes 0 to 7 hold the hash of the serial, high byte first, and bytes 10 and 11 the number:
    // 0x0102 leaves 01 and 02 there. Reading the same state twice therefore gives the same
    // identifier.
    std::array<std::uint8_t, 16> id{};
    const std::uint64_t hash = fnv1a(model.serial);
    for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(hash >> (56 - 8 * i));
    id[8] = 0xD0;  // derived from the number; counted ones carry 0x10
    id[10] = static_cast<std::uint8_t>(number >> 8);
    id[11] = static_cast<std::uint8_t>(number);
    return id;
}

std::array<std::uint8_t, 16> countedIdentifier(const Model& model, std::uint64_t counter) {
    // Shares the serial's hash with derived identifiers; byte 8 keeps the two kinds apart. The
    // counter fills bytes 9 to 15, high byte first, so it has 56 bits, the same limit readModel
    // sets for "nextVolumeIdentifier". Counter 1 leaves 01 in byte 15.
    std::array<std::uint8_t, 16> id = derivedIdentifier(model, 0);
    id[8] = 0x10;
    for (int i = 0; i < 7; ++i) id[9 + i] = static_cast<std::uint8_t>(counter >> (48 - 8 * i));
    return id;
}

// ---------------------------------------------------------------- state reading

[[noreturn]] void stateError(const std::string& field, const std::string& what) {
    // Does not return, which lets callers go on after a failed check without a branch of their
    // own.
    throw ControllerStateError("controller state: field \"" + field + "\" " + what);
}

// A whole number of 0 or more, however the document holds it.
bool wholeNumber(const json& value, std::uint64_t& out) {
    // The JSON library holds a parsed 5 as unsigned but a value that code stored from an int as
    // signed, so both forms are accepted. A number with a fraction part is refused even when it is
    // whole, as 3.0 is.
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

// Null means that the key is absent. A key that holds a JSON null is present, so the readers below
// refuse it and do not use their fallback. The pointer leads into object and is good while object
// stays unchanged.
const json* optionalMember(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::uint64_t unsignedField(const json& object, const char* name, const std::string& path, std::uint64_t fallback,
                            std::uint64_t low, std::uint64_t high) {
    // The fallback is returned as it is, without the range test. That is why readModel, which asks
    // for "blocksPerDrive" with fallback 0 and lowest value 1, tests for the key beforehand. path
    // brings its own final dot, so messages read like cache.readPercent.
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

std::string textField(const json& object, const char* name, const std::string& path, const std::string& fallback,
                      std::size_t longest) {
    // The limit counts bytes, so a character outside ASCII uses up more than one. A text that is
    // too long is an error here, whereas Block would cut it without a word.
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
    // The numbers 0 and 1 are not taken as flags.
    if (!value->is_boolean()) {
        stateError(path + name, "must be true or false");
    }
    return value->get<bool>();
}

const json& arrayField(const json& object, const char* name, const std::string& path) {
    // Static because the function returns a reference, and an absent list has no object to refer
    // to. A caller that must tell an absent list from an empty one, as with "enclosures", has to
    // ask optionalMember first.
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

std::set<std::uint16_t> drivePositions(const Model& model, const json& list, const std::string& path,
                                       std::set<std::size_t>& used) {
    // Turns positions in the state into drive numbers: position 0 holding drive 5 adds 0 to used
    // and 5 to the result. used belongs to the caller, who may fill it beforehand; starting it
    // with an array's data drives makes a spare that repeats one of them fail.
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
    // Names and widths are checked while the state is read, so Block::set accepts these fields
    // when an answer applies them later. A structure the dictionary does not know yields no field
    // and ends in the same error.
    std::vector<std::pair<std::string, std::uint64_t>> fields;
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return fields;
    }
    if (!value->is_object()) {
        stateError(path + name, "must be an object");
    }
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
        // Shifting by 64 bits would be undefined, so 8-byte fields get their limit separately. Two
        // bytes give 65535.
        const std::uint64_t highest = field->size == 8 ? ~0ull : (1ull << (8 * field->size)) - 1;
        if (!wholeNumber(*it, number) || number > highest) {
            stateError(where, "must be a whole number from 0 to " + std::to_string(highest));
        }
        fields.emplace_back(it.key(), number);
    }
    return fields;
}

// The answers a machine file may patch, with the size of each.
std::size_t patchableAnswerSize(const std::string& key) {
    // A result of 0 means that the answer cannot be patched. The size is that of the fixed
    // structure, so a patch does not reach the extended maps behind it.
    static const std::map<std::string, const char*> structures = {
        {"0x11", "IDENTIFY_CONTROLLER"},     {"0x50", "LOGICAL_DRIVE_CONFIG"},
        {"0x59", "SENSE_EXPANSION_ABILITY"}, {"0x64", "CONTROLLER_PARAMETERS"},
        {"0x66", "SUBSYSTEM_PARAMETERS"},    {"0x70", "SURFACE_STATUS"},
        {"0x72", "MNP_STATUS"},              {"0x82", "REDUNDANT_CONTROLLER_PARAMETERS"},
        {"0xC1", "CACHE_CONFIG_STATUS"},     {"0xC1/1", "CACHE_CONFIG_STATUS"}};
    const auto found = structures.find(key);
    if (found != structures.end()) {
        return sizeOf(found->second);
    }
    // One logical drive's configuration or status: "0x50/n", "0x12/n".
    for (const auto& [prefix, structure] : {std::pair<std::string, const char*>{"0x50/", "LOGICAL_DRIVE_CONFIG"},
                                            std::pair<std::string, const char*>{"0x12/", "LOGICAL_DRIVE_STATUS"}}) {
        const std::string unit = key.substr(0, prefix.size()) == prefix ? key.substr(prefix.size()) : "";
        // Takes one spelling per unit, the one perUnit builds with std::to_string. 0x50/3 matches;
        // 0x50/03 is refused, as its patch would not be found later. The length and digit tests
        // come first, so stoul sees at most four digits.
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

void readAnswerPatches(const json& answers, KestrelController::Model& m) {
    if (!answers.is_object()) {
        stateError("answers", "must be an object");
    }
    for (const auto& [key, list] : answers.items()) {
        const std::string path = "answers." + key;
        // Size 0 is turned away before the entries are read, so size - 1 below cannot wrap.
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
            // The offset is at most size - 1, which keeps the later size - offset from wrapping.
            // With size 16 and offset 14 a patch of two bytes fits and one of three is refused.
            const std::uint64_t offset = unsignedField(list[i], "offset", at, 0, 0, size - 1);
            Bytes bytes;
            const json* hex = optionalMember(list[i], "hex");
            if (hex == nullptr || !hex->is_string() || !parseHexBytes(hex->get<std::string>(), bytes)) {
                stateError(at + "hex", "must be a string of hexadecimal digit pairs");
            }
            if (bytes.size() > size - offset) {
                stateError(at + "hex", "reaches past the end of the answer");
            }
            // Appended in list order and applied by patched in that order, so where two patches
            // overlap the later one wins.
            m.patches[key].emplace_back(static_cast<std::size_t>(offset), std::move(bytes));
        }
    }
}

Bytes patched(const KestrelController::Model& m, const std::string& key, Bytes bytes) {
    // Changes its own copy and keeps its length; patch bytes that would fall past the end are
    // dropped. An answer without patches comes back as it went in.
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

// A logical-drive answer with the patches of every unit ("0x50") and then
// those of this unit ("0x50/3").
Bytes perUnit(const KestrelController::Model& m, const std::string& key, std::uint16_t unit, Bytes bytes) {
    // The inner call is applied first, so at the same offset a patch for one unit overrides a
    // patch for all units.
    return patched(m, key + "/" + std::to_string(unit), patched(m, key, std::move(bytes)));
}

Bytes zeroAnswer(const char* structure) {
    // For answers in which this controller has nothing of its own to report; patches from the
    // state can still fill them.
    return Bytes(sizeOf(structure), 0);
}

std::unique_ptr<Model> readModel(const json& state) {
    // The order of reading matters: sas before the drive limits it sets, the limits before drive
    // numbers, drives before the arrays that point at them, and explicit logical drive numbers
    // before automatic ones. The first bad field throws, so no half-read Model gets out.
    if (!state.is_object()) {
        stateError("(controller)", "must be an object");
    }
    auto model = std::make_unique<Model>();
    Model& m = *model;
    // A slot above 255 is cut to 255, which is also what an absent slot gives, because the model
    // keeps the slot in one byte.
    m.slot = static_cast<std::uint8_t>(std::min<std::uint64_t>(unsignedField(state, "slot", "", 255, 0, 0xFFFFFFFF), 255));
    m.serial = textField(state, "serialNumber", "", "", 32);
    // A board reports its PCI subsystem id in the upper half, its subsystem vendor in the lower.
    if (const json* pci = optionalMember(state, "pci")) {
        // An unusable "pci" entry is passed over instead of refused, and the board id then keeps
        // its default. Subsystem id 0x5303 with vendor 0x7A31 gives 0x53037A31.
        if (pci->is_object()) {
            const json* vendor = optionalMember(*pci, "subsystemVendorId");
            const json* device = optionalMember(*pci, "subsystemId");
            std::uint64_t vendorId = 0, deviceId = 0;
            if (vendor && device && wholeNumber(*vendor, vendorId) && wholeNumber(*device, deviceId) &&
                vendorId <= 0xFFFF && deviceId <= 0xFFFF) {
                m.boardId = static_cast<std::uint32_t>(deviceId << 16 | vendorId);
            }
        }
    }
    // The value found so far serves as the fallback, so an explicit "boardId" wins over "pci".
    m.boardId = static_cast<std::uint32_t>(unsignedField(state, "boardId", "", m.boardId, 0, 0xFFFFFFFF));
    m.product = textField(state, "productId", "", m.product, 16);
    m.firmware = textField(state, "firmwareVersion", "", m.firmware, 4);
    m.sas = flagField(state, "sas", "", false);
    // sas has to be known by now, as it decides the highest limits. Without it they are 32 logical
    // and 128 physical drives, and no answer needs an extended map.
    m.maxLogical = static_cast<std::uint16_t>(unsignedField(state, "maxLogicalDrives", "", 32, 1, m.sas ? 1024 : 32));
    m.maxPhysical = static_cast<std::uint16_t>(unsignedField(state, "maxPhysicalDrives", "", 128, 1, m.sas ? 1024 : 128));
    m.drivesPerBus = static_cast<std::uint8_t>(unsignedField(state, "drivesPerBus", "", 16, 1, 255));
    // Limited to 56 bits because countedIdentifier has seven bytes for it.
    m.nextIdentifier = unsignedField(state, "nextVolumeIdentifier", "", 1, 1, 0x00FFFFFFFFFFFFFFull);
    if (const json* cache = optionalMember(state, "cache")) {
        if (!cache->is_object()) {
            stateError("cache", "must be an object");
        }
        m.cacheMiB = static_cast<std::uint16_t>(unsignedField(*cache, "totalMemoryMiB", "cache.", 1024, 0, 0xFFFF));
        m.readPercent = static_cast<std::uint8_t>(unsignedField(*cache, "readPercent", "cache.", 25, 0, 100));
    }
    if (const json* answers = optionalMember(state, "answers")) {
        readAnswerPatches(*answers, m);
    }

    const json& drives = arrayField(state, "physicalDrives", "");
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string path = "physicalDrives[" + std::to_string(i) + "].";
        if (!drives[i].is_object()) {
            stateError("physicalDrives[" + std::to_string(i) + "]", "must be an object");
        }
        PhysicalDrive d;
        d.position = i;
        // A drive without a number takes its position, and one without a bay the position plus
        // one: the first entry becomes drive 0 in bay 1.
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
        d.identify = rawFields(drives[i], "identify", path, "PHYSICAL_DRIVE_STATUS");
        d.statistics = rawFields(drives[i], "statistics", path, "SENSE_MNP_STATISTICS");
        // emplace leaves an existing entry alone and reports that in second, which catches a
        // number used twice. Index i is right because drives grows by one entry per round.
        if (!m.byNumber.emplace(d.number, i).second) {
            stateError(path + "number", "is the number of another drive");
        }
        m.drives.push_back(d);
    }

    if (optionalMember(state, "enclosures") != nullptr) {
        const json& list = arrayField(state, "enclosures", "");
        m.hasEnclosures = true;
        // An enclosure answers on the bus that equals its index, and a probe has 8 bits for the
        // bus.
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
            // The text before the digit has 11 characters, so the digit lands at index 11. 8 bays
            // give the digit 8, 12 give C, and 16 wrap round to 0. An explicit "product" replaces
            // the whole text.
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
            // The first digit pair ends up in the highest byte, so the address is written in the
            // state in the order in which senseSubsystem sends it.
            for (const std::uint8_t b : bytes) port.sasAddress = port.sasAddress << 8 | b;
        }
        // senseSubsystem uses a port's rank among its own kind as an index into the port tables
        // and does not test it again, so the limit has to hold here.
        const auto sameSide = std::count_if(m.ports.begin(), m.ports.end(),
                                            [&](const Port& other) { return other.external == port.external; });
        if (sameSide >= 8) {
            stateError(path + "external", "gives more than 8 ports of one kind");
        }
        m.ports.push_back(port);
    }

    // Logical drives: explicit numbers first, then the first free numbers in order.
    struct Pending {
        // Points into the state that was passed in, which is fine because the list of pending
        // drives ends with this function; the LogicalDrive takes a copy of the entry.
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
    // Positions claimed as data drives by the arrays read so far. Spares are not entered, so one
    // spare may serve several arrays.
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
        // Starts with the array's data drives, so that naming one of them as a spare fails as a
        // drive used twice.
        std::set<std::size_t> spareSet = own;
        const auto spares = drivePositions(m, arrayField(arrays[a], "spares", path + "."), path + ".spares", spareSet);
        const json& logicals = arrayField(arrays[a], "logicalDrives", path + ".");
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
    // Needs the complete set of explicit numbers, hence a second pass. With 0 and 2 given, two
    // drives without a number become 1 and 3.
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
            // Passing 0 parity groups does no harm, because raidForm knows no level whose
            // arithmetic uses them.
            if (!dataDriveCount(raid, static_cast<unsigned>(p.data.size()), 0, dataDrives)) {
                stateError(p.path + "raid", "is impossible over " + std::to_string(p.data.size()) + " drives");
            }
            // Tested here because unsignedField would quietly return its fallback for an absent
            // key.
            if (optionalMember(entry, "blocksPerDrive") == nullptr) {
                stateError(p.path + "blocksPerDrive", "is missing");
            }
            // With shares of at most 48 bits and at most 1024 drives the product in
            // synthesizeRecord stays far below 64 bits.
            const std::uint64_t perDrive = unsignedField(entry, "blocksPerDrive", p.path, 0, 1, 0xFFFFFFFFFFFFull);
            // Without "dataOffset" a logical drive begins where the one read before it in the same
            // array ended. Two drives with 1000 blocks per disk land at 0 and 1000; operator[]
            // supplies the 0 for the first.
            const std::uint64_t offset = unsignedField(entry, "dataOffset", p.path, nextOffset[p.array], 0, 0xFFFFFFFFFFFFull);
            record = synthesizeRecord(m, form, p.data, p.spares, dataDrives, perDrive, offset, p.number);
        }
        bool isDelete = false;
        // Stored and synthesized records take the same way, so one set of checks covers both. It
        // also fills the derived values, such as the share per drive.
        const std::string why = decodeRecord(m, record, ld.configuration, isDelete);
        // Looked at before why, because a delete record comes back without a reason.
        if (isDelete) {
            stateError(p.path + "configuration", "names no drive");
        }
        if (!why.empty()) {
            stateError(p.path + "configuration", "is refused: " + why);
        }
        // The record's drives and the array's list have to be the same set, as rewriteState finds
        // the array of a written drive by comparing exactly these.
        if (ld.configuration.data != p.data) {
            stateError(p.path + "configuration", "names other drives than its array");
        }
        nextOffset[p.array] = ld.configuration.dataOffset + ld.configuration.blocksPerDrive;
        // Compares with the drives read so far. As each drive is added after its own check, every
        // pair is compared once.
        const std::string conflict = conflictWith(m, ld.configuration, ld.number);
        if (!conflict.empty()) {
            stateError(p.path.substr(0, p.path.size() - 1), "is refused: " + conflict);
        }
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
                // The length and digit tests run before stoull, so it neither throws nor
                // overflows. Numbers end at 32 bits, the width of the block field in the commands
                // that read and write single blocks.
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
            // The drive has been checked to exist by drivePositions; this adds that it is a spare
            // of this array.
            for (const std::uint16_t d : ld.activeSpares) {
                if (p.spares.count(d) == 0) {
                    stateError(p.path + "activeSpares", "names a drive that is not a spare of its array");
                }
            }
        }
        if (optionalMember(entry, "originalDrives") != nullptr) {
            std::set<std::size_t> used;
            ld.originalData = drivePositions(m, arrayField(entry, "originalDrives", p.path), p.path + "originalDrives", used);
            // The key alone marks a transformation, so an empty list is an error and does not mean
            // that there is none.
            if (ld.originalData.empty()) {
                stateError(p.path + "originalDrives", "must name at least one drive");
            }
            ld.transforming = true;
        }
        // A full copy, so that logicalDriveEntry can write back the fields which this controller
        // does not interpret.
        ld.entry = entry;
        m.logical.emplace(ld.number, std::move(ld));
    }
    return model;
}

json logicalDriveEntry(const LogicalDrive& ld) {
    // The result has to be readable by readModel. It carries the level and the record side by
    // side, and readModel goes by the record, so a level such as "50" that raidForm lacks survives
    // being written out and read again.
    const Configuration& c = ld.configuration;
    // Fields this controller does not own (the volumes the operating system
    // sees on it, the transformation and spare facts) stay as they were.
    json entry = ld.entry.is_object() ? ld.entry : json::object();
    // Removed first, as the key is set again only if blocks are held; otherwise the old ones would
    // stay in the entry.
    entry.erase("blocks");
    entry["number"] = ld.number;
    entry["raid"] = c.raid;
    entry["blocksPerDrive"] = c.blocksPerDrive;
    entry["dataOffset"] = c.dataOffset;
    entry["configuration"] = toHex(c.record.data(), c.record.size());
    entry["identifier"] = toHex(ld.identifier.data(), ld.identifier.size());
    if (!ld.blocks.empty()) {
        json blocks = json::object();
        for (const auto& [number, bytes] : ld.blocks) {
            blocks[std::to_string(number)] = toHex(bytes.data(), bytes.size());
        }
        entry["blocks"] = blocks;
    }
    return entry;
}

// The state after logical drive `number` became `written` (nullptr: deleted).
json rewriteState(const json& state, const Model& model, std::uint16_t number, const LogicalDrive* written,
                  std::uint64_t nextIdentifier) {
    // Works on a copy and leaves state as it was. The logical drives are taken from the model, so
    // a change made there reaches the result. With written null and a number that no drive has,
    // such as 0xFFFF, the entries are renewed and none is removed.
    json result = state;
    json arrays = json::array();
    const json& old = arrayField(state, "arrays", "");
    bool placed = false;
    for (std::size_t a = 0; a < old.size(); ++a) {
        json array = old[a];
        json logicals = json::array();
        bool hadLogical = !arrayField(old[a], "logicalDrives", "").empty();
        for (const auto& [n, ld] : model.logical) {
            if (ld.array == a && n != number) {
                logicals.push_back(logicalDriveEntry(ld));
            }
        }
        // Looks for the array whose drives are exactly those of the written configuration. A drive
        // that moved to other disks vanishes from its former array through n != number above and
        // reappears in the matching one.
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
        // An array that had no logical drive before is kept. Dropping one moves the arrays behind
        // it down by one, so the array indices in the old Model no longer fit and the new state
        // has to be read again.
        if (hadLogical && logicals.empty()) {
            continue;  // its last logical drive is gone, and with it the array
        }
        // The written drive was appended last; sorting puts it back in number order.
        std::sort(logicals.begin(), logicals.end(),
                  [](const json& x, const json& y) { return x["number"].get<unsigned>() < y["number"].get<unsigned>(); });
        array["logicalDrives"] = logicals;
        arrays.push_back(array);
    }
    // No array has this set of drives, so a new one is added at the end. Arrays name drives by
    // position in the state, hence the way back from number to position.
    if (written != nullptr && !placed) {
        json positions = json::array();
        for (const std::uint16_t d : written->configuration.data) {
            positions.push_back(model.drive(d)->position);
        }
        arrays.push_back(json{{"physicalDrives", positions}, {"logicalDrives", json::array({logicalDriveEntry(*written)})}});
    }
    result["arrays"] = arrays;
    result["nextVolumeIdentifier"] = nextIdentifier;
    return result;
}

// ---------------------------------------------------------------- results

ScsiResult checkCondition(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier) {
    ScsiResult result;
    result.scsiStatus = ScsiStatusCheckCondition;
    result.commandStatus = CommandStatus::TargetStatus;
    // Fixed-format sense data of 18 bytes. The additional length set below counts the bytes after
    // the first 8, which makes 10.
    result.sense.assign(18, 0);
    result.sense[0] = 0x70;  // current error, fixed format
    result.sense[2] = key;
    result.sense[7] = 10;  // additional sense length
    result.sense[12] = code;
    result.sense[13] = qualifier;
    return result;
}

constexpr std::uint8_t IllegalRequest = 0x05;
ScsiResult invalidOpcode() { return checkCondition(IllegalRequest, 0x20, 0); }
ScsiResult invalidFieldInCdb() { return checkCondition(IllegalRequest, 0x24, 0); }
ScsiResult invalidFieldInParameters() { return checkCondition(IllegalRequest, 0x26, 0); }
ScsiResult parameterListLength() { return checkCondition(IllegalRequest, 0x1A, 0); }

// Copies min(answer, asked for, buffer) bytes; fewer than asked is an underrun.
ScsiResult answer(const ScsiRequest& request, const Bytes& bytes, std::size_t asked) {
    ScsiResult result;
    // A missing buffer counts as room for 0 bytes. An answer of 36 bytes with 100 asked for and
    // room for 512 copies 36 and reports an underrun; with 20 asked for it copies 20 and counts as
    // complete.
    const std::size_t room = request.data == nullptr ? 0 : request.dataLength;
    const std::size_t wanted = std::min(asked, room);
    const std::size_t count = std::min(wanted, bytes.size());
    std::copy_n(bytes.begin(), count, request.data == nullptr ? nullptr : request.data);
    result.transferred = count;
    result.commandStatus = count < wanted ? CommandStatus::DataUnderrun : CommandStatus::Success;
    return result;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- BMIC answers

const char* const VendorId = "ZX";

std::size_t countLogical(const Model& m) { return m.logical.size(); }

Bytes identifyController(const Model& m) {
    // An extended controller gets three maps behind the fixed part, in the order present drives,
    // external drives, non-disk devices. The offsets set further down follow the same order. With
    // 1024 drives this adds 3 * 128 = 384 bytes.
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("IDENTIFY_CONTROLLER");
    Block b("IDENTIFY_CONTROLLER", m.extendedPhysical() ? 3 * map : 0);
    const std::size_t count = countLogical(m);
    // Sticks at 255 when there are more; the full count goes into wExtendedLogicalUnitCount.
    b.set("bConfiguredLogicalDrives", count >= 255 ? 0xFF : count);
    b.text("sRAMFirmwareRev", m.firmware, ' ');
    b.text("sROMFirmwareRev", m.firmware, ' ');
    b.set("dwBoardID", m.boardId);
    b.set("bDrivesPerBus", m.drivesPerBus);
    b.set("bMoreControllerFlags", m.sas ? 0x20 : 0);
    // Enclosures are probed by index on the SAS generation, by bus on the older one.
    b.set(m.sas ? "bEnclosureCount" : "bProtocolChipCount", m.enclosures.size());
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("wExtendedLogicalUnitCount", count);
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("wMaximumPhysicalDrivesPerLogicalUnit", m.maxPhysical);
    b.set("dwYetMoreControllerFlags", m.sas ? 0x10000000u : 0);  // answers the controllers-only LUN report
    b.set("bPCISlot", m.slot);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    b.text("sVendorID", VendorId, ' ');
    b.text("sProductID", m.product, ' ');
    std::size_t presentAt = 0, nonDiskAt = 0;
    if (m.extendedPhysical()) {
        presentAt = fixed;
        nonDiskAt = fixed + 2 * map;
        b.set("wOffsetToExtendedDrivePresentMap", presentAt);
        b.set("wOffsetToExtendedExternalDriveMap", fixed + map);
        b.set("wOffsetToExtendedNonDiskMap", nonDiskAt);
    }
    for (const PhysicalDrive& d : m.drives) {
        const bool tape = d.type == DriveType::Tape;
        // A drive is entered in every map that can hold its number: the 32-bit one, the fixed big
        // one and the extended one, so a host finds it whichever it reads. A tape goes to the
        // non-disk maps and is left out of the present-drive maps.
        if (d.number < 32) {
            const std::size_t at = b.offset(tape ? "dwNonDiskMap" : "dwDrivePresentMap");
            setBit(b.bytes(), at, 4, d.number);
        }
        b.setBitIn(tape ? "pbBigNonDiskMap" : "pbBigDrivePresentMap", d.number);
        if (m.extendedPhysical()) {
            setBit(b.bytes(), tape ? nonDiskAt : presentAt, map, d.number);
        }
    }
    return b.bytes();
}

Bytes senseControllerParameters() {
    Block b("CONTROLLER_PARAMETERS", 0);
    // The buffer's own size is the total length, so the two cannot drift apart.
    b.set("dwTotalStructureLength", b.bytes().size());
    return b.bytes();
}

// The enclosure a SenseBusParameters parameter names (bus | box index << 8):
// enclosure n answers on bus n, box index 0; null when none does.
const Enclosure* probedEnclosure(const Model& m, std::uint32_t parameter) {
    const std::uint32_t bus = parameter & 0xFF;
    // A box index other than 0 finds nothing. Parameter 0x0001 names the second enclosure and
    // 0x0100 none.
    if ((parameter >> 8) != 0 || bus >= m.enclosures.size()) {
        return nullptr;
    }
    return &m.enclosures[bus];
}

// Without enclosures in the state every drive is reported on every bus; with
// them, a bus shows its enclosure and the drives of its port and box, and a
// bus without one shows nothing.
Bytes senseBusParameters(const Model& m, std::uint32_t parameter) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("SENSE_BUS_PARAMETERS");
    Block b("SENSE_BUS_PARAMETERS", m.extendedPhysical() ? 3 * map : 0);
    // Null both when the state has no enclosures and when this bus has none. The drive loop below
    // tells the two apart by hasEnclosures.
    const Enclosure* e = m.hasEnclosures ? probedEnclosure(m, parameter) : nullptr;
    if (e != nullptr) {
        // Dictionary offsets of a nested structure count from its own start, so the place of the
        // enclosing field is added as the base.
        const std::size_t inquiry = b.offset("boxInquiryData");
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sVendorID"), inquiry, e->vendor, ' ');
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sProductID"), inquiry, e->product, ' ');
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sProductRevision"), inquiry, e->revision, ' ');
        b.set("bInquiryValid", 1);
        b.set("bPhysicalBox", e->box);
        const std::size_t alarm = b.offset("alarmData");
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bAlarmStatus"), 1, e->alarmStatus);
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bTempStatus"), 1, e->temperatureStatus);
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bValidAlarmBits"), 1, e->validAlarmBits);
        b.set("wConnectionFlags", e->external ? 1 : 0);
        // An absent port name is sent as blanks, while a shorter one is filled up with zeros.
        b.text("sPhysicalPort", e->port, e->port.empty() ? ' ' : '\0');
        b.set("bBayCount", e->bays);
        b.text("sChassisSerialNumber", e->serial, '\0');
    }
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedInstalledDriveMap", fixed);
        b.set("wOffsetToExtendedBusMap", fixed + map);
        b.set("wOffsetToExtendedBoxMap", fixed + 2 * map);
    }
    for (const PhysicalDrive& d : m.drives) {
        // Port and box together tie a drive to its enclosure: a drive at 1I, box 1 does not show
        // in the enclosure at 1I, box 2. With enclosures in the state but none on this bus, the
        // drives are all passed over.
        if (m.hasEnclosures && (e == nullptr || d.port != e->port || d.box != e->box)) {
            continue;
        }
        if (d.number < 32) {
            setBit(b.bytes(), b.offset("dwInstalledDriveMap"), 4, d.number);
            setBit(b.bytes(), b.offset("dwBusMap"), 4, d.number);
        }
        b.setBitIn("pbBigInstalledDriveMap", d.number);
        b.setBitIn("pbBigBusMap", d.number);
        if (m.extendedPhysical()) {
            // The installed map lies directly behind the fixed part and the bus map one map
            // further on, matching the offsets set above.
            setBit(b.bytes(), fixed, map, d.number);
            setBit(b.bytes(), fixed + map, map, d.number);
        }
    }
    return b.bytes();
}

Bytes senseSubsystem(const Model& m) {
    Block b("SUBSYSTEM_PARAMETERS", 0);
    b.set("bControllerSlotNumber", m.slot);
    b.text("sControllerSerialNumber", m.serial, '\0');
    b.text("sProductID", m.product, ' ');
    b.set("dwTotalStructureLength", b.bytes().size());
    const std::size_t info = sizeOf("PHYSICAL_PORT_INFO");
    const std::size_t additional = sizeOf("ADDITIONAL_PHYSICAL_PORT_INFO");
    // Internal and external ports fill separate tables, each counted from 0. For ports internal,
    // external, internal the slots are 0, 0 and 1.
    std::size_t counts[2] = {0, 0};
    for (const Port& port : m.ports) {
        const std::size_t slot = counts[port.external ? 1 : 0]++;  // at most 8 of a kind (checked)
        const std::size_t at = b.offset(port.external ? "externalPortInfo" : "internalPortInfo") + slot * info;
        b.textAt(fieldOf("PHYSICAL_PORT_INFO", "sPhysicalPort"), at, port.name, '\0');
        // Three parts add up: the table, the entry of this slot, and the address within the entry.
        // The address itself is written high byte first, unlike the number fields of the
        // structure.
        const std::size_t sas = b.offset(port.external ? "additionalExternalPortInfo" : "additionalInternalPortInfo") +
                                slot * additional + offsetOf("ADDITIONAL_PHYSICAL_PORT_INFO", "bSASAddress");
        putBigEndian(b.bytes(), sas, 8, port.sasAddress);
    }
    b.set("bInternalPortCount", counts[0]);
    b.set("bExternalPortCount", counts[1]);
    return b.bytes();
}

const LogicalDrive* findLogical(const Model& m, std::uint16_t number) {
    const auto found = m.logical.find(number);
    return found == m.logical.end() ? nullptr : &found->second;
}

Bytes identifyLogicalDrive(const Model& m, std::uint16_t number) {
    Block b("IDENTIFY_LOGICAL_DRIVE", 0);
    const LogicalDrive* ld = findLogical(m, number);
    // A number without a logical drive yields a zero-filled structure and not an error. Numbers at
    // or above the controller's limit have been refused by execute before.
    if (ld == nullptr) {
        return b.bytes();
    }
    const Configuration& c = ld->configuration;
    const Bytes& record = c.record;
    b.set("wBlockSize", 512);
    // A volume beyond 32 bits shows the highest value here and its true size in the 64-bit field.
    b.set("dwBlocksOnVolume", std::min<std::uint64_t>(c.blocks, 0xFFFFFFFFu));
    const std::size_t from = offsetOf(Config, "logicalDriveParamTable");
    // Relies on decodeRecord, which accepts no record shorter than the fixed structure.
    std::copy_n(record.begin() + from, sizeOf("DRIVE_PARAM_TABLE"), b.bytes().begin() + b.offset("logicalDriveParamTable"));
    b.set("bFaultToleranceMode", readLE(record, offsetOf(Config, "wFaultToleranceMode"), 1));
    b.set("dwVolumeIdentifier", readLE(record, offsetOf(Config, "dwSignature"), 4));
    b.set("qwBigBlocksInLogicalDrive", c.blocks);
    std::copy(ld->identifier.begin(), ld->identifier.end(), b.bytes().begin() + b.offset("bPage83Identifier"));
    return b.bytes();
}

Bytes senseLogicalDriveStatus(const Model& m, std::uint16_t number) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("LOGICAL_DRIVE_STATUS");
    const std::size_t perDrive = m.maxPhysical;
    // Four drive maps, then three tables with 2, 2 and 1 bytes per drive, hence 5 * perDrive. For
    // 1024 drives that is 512 + 5120 = 5632 bytes. The offsets below walk through the same layout
    // and must change together with it.
    Block b("LOGICAL_DRIVE_STATUS", m.extendedPhysical() ? 4 * map + 5 * perDrive : 0);
    b.set("bUnitStatus", findLogical(m, number) != nullptr ? 0 : 2);  // OK, or not configured
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedDriveFailureMap", fixed);
        b.set("wOffsetToExtendedReplacementDriveMap", fixed + map);
        b.set("wOffsetToExtendedActiveSpareMap", fixed + 2 * map);
        b.set("wOffsetToExtendedReplacedMarkedOKMap", fixed + 3 * map);
        b.set("wOffsetToExtendedSpareToReplaceMap", fixed + 4 * map);
        b.set("wOffsetToExtendedRemapCount", fixed + 4 * map + 2 * perDrive);
        b.set("wOffsetToDriveRebuildPercentage", fixed + 4 * map + 4 * perDrive);
    }
    if (const LogicalDrive* ld = findLogical(m, number)) {
        // Spares that stand in for a failed drive come from the state's entry and are drive
        // numbers by now, so they can be used as bit numbers.
        for (const std::uint16_t s : ld->activeSpares) {
            if (s < 32) setBit(b.bytes(), b.offset("dwActiveSpareMap"), 4, s);
            b.setBitIn("pbBigActiveSpareMap", s);
            if (m.extendedPhysical()) setBit(b.bytes(), fixed + 2 * map, map, s);
        }
    }
    return b.bytes();
}

// The configuration as the controller reports it: the record as written with
// the fields the controller derives filled in.
Bytes senseConfiguration(const Model& m, std::uint16_t number) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf(Config);
    const LogicalDrive* ld = findLogical(m, number);
    // Takes the fixed part of the record and no more. The extended maps are rebuilt right behind
    // it, as the written record may have kept them somewhere else; both offsets are set anew for
    // the same reason.
    Bytes bytes(fixed + (m.extendedPhysical() ? 2 * map : 0), 0);
    if (ld != nullptr) {
        std::copy_n(ld->configuration.record.begin(), fixed, bytes.begin());
    }
    Block b(Config, std::move(bytes));
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedDriveAssignmentMap", fixed);
        b.set("wOffsetToExtendedSpareAssignmentMap", fixed + map);
    }
    if (ld == nullptr) {
        return b.bytes();
    }
    const Configuration& c = ld->configuration;
    b.set("dwBlocksOnVolume", std::min<std::uint64_t>(c.blocks, 0xFFFFFFFFu));
    // The same marker rule as for the data offset: all ones in the 32-bit field send the reader to
    // the 64-bit one, and the value 0xFFFFFFFF itself takes that way too.
    if (c.blocksPerDrive >= 0xFFFFFFFFu) {
        b.set("dwBlocksPerDrive", 0xFFFFFFFFu);
        b.set("qwExtendedBlocksPerDrive", c.blocksPerDrive);
    } else {
        b.set("dwBlocksPerDrive", c.blocksPerDrive);
    }
    // The copied maps are emptied and filled again from the decoded sets. That way the 32-bit, the
    // big and the extended maps agree, whichever of them the sender had filled.
    b.clear("dwDriveAssignmentMap");
    b.clear("dwSpareAssignmentMap");
    b.clear("pbBigDriveAssignmentMap");
    b.clear("pbBigSpareAssignmentMap");
    for (const std::uint16_t d : c.data) {
        if (d < 32) setBit(b.bytes(), b.offset("dwDriveAssignmentMap"), 4, d);
        b.setBitIn("pbBigDriveAssignmentMap", d);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed, map, d);
    }
    for (const std::uint16_t s : c.spares) {
        if (s < 32) setBit(b.bytes(), b.offset("dwSpareAssignmentMap"), 4, s);
        b.setBitIn("pbBigSpareAssignmentMap", s);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed + map, map, s);
    }
    // Bit 1 reports a running transformation. It is forced both ways, so what the written record
    // had in that bit does not show.
    const std::uint64_t flags = b.get("bConfigurationFlags");
    b.set("bConfigurationFlags", ld->transforming ? (flags | 0x02) : (flags & ~0x02ull));
    return b.bytes();
}

// The configuration a logical drive had before its transformation began: the
// current one with the drives it had then. Without a transformation it is
// the current one.
Bytes senseOriginalConfiguration(const Model& m, std::uint16_t number) {
    // Starts from the finished current answer, in which the extended data map lies directly behind
    // the fixed part. The data drives and the two drive counts are replaced; level, sizes and
    // spares stay those of the current configuration.
    Bytes bytes = senseConfiguration(m, number);
    const LogicalDrive* ld = findLogical(m, number);
    if (ld == nullptr || !ld->transforming) {
        return bytes;
    }
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf(Config);
    Block b(Config, std::move(bytes));
    b.clear("dwDriveAssignmentMap");
    b.clear("pbBigDriveAssignmentMap");
    if (m.extendedPhysical()) std::fill_n(b.bytes().begin() + fixed, map, 0);
    for (const std::uint16_t d : ld->originalData) {
        if (d < 32) setBit(b.bytes(), b.offset("dwDriveAssignmentMap"), 4, d);
        b.setBitIn("pbBigDriveAssignmentMap", d);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed, map, d);
    }
    b.set("wAssignedDrives", ld->originalData.size());
    b.set("wPhysicalDrives", ld->originalData.size());
    return b.bytes();
}

// The drive a physical-drive command names: the low byte in the top byte of
// the block field (or in its low byte, the other form), the high byte in the
// CDB's last byte. The older generation numbers its drives 0x80 | n.
bool physicalNumber(const Model& m, std::uint32_t block, std::uint8_t high, std::uint16_t& number) {
    // Block 0x05000000 and block 0x00000005 both name drive 5. With 1 as the high byte they name 5
    // + 256 = 261.
    unsigned low = block >> 24;
    if (low == 0) {
        low = block & 0xFF;
    }
    if (!m.sas) {
        // On this generation bit 7 is required and no high byte is allowed: 0x83 is drive 3, while
        // a plain 3 is refused.
        if (high != 0 || (low & 0x80) == 0) {
            return false;
        }
        number = static_cast<std::uint16_t>(low & 0x7F);
        return true;
    }
    number = static_cast<std::uint16_t>(low | (static_cast<unsigned>(high) << 8));
    return true;
}

bool memberOf(const Model& m, std::uint16_t drive, bool spare) {
    return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& entry) {
        const Configuration& c = entry.second.configuration;
        return (spare ? c.spares : c.data).count(drive) != 0;
    });
}

Bytes identifyPhysicalDrive(const Model& m, const PhysicalDrive& d) {
    Block b("PHYSICAL_DRIVE_STATUS", 0);
    // Drive 19 is 0x13, which makes bus 1 and ID 3. The 0x80 of the older generation lies outside
    // the three bits kept for the bus, so both generations report the same place.
    const unsigned index = m.sas ? d.number : (d.number | 0x80u);
    b.set("bSCSIBus", (index >> 4) & 7);
    b.set("bSCSIID", index & 0x0F);
    b.set("wBlockSize", 512);
    b.set("dwTotalBlocks", std::min<std::uint64_t>(d.blocks, 0xFFFFFFFFu));
    b.text("sDriveModel", d.model, ' ');
    b.text("sDriveSerialNumber", d.serial, ' ');
    b.text("sDriveFirmwareRevision", d.firmware, ' ');
    b.set("bDeviceFlags", d.failed ? 0x00 : 0x01);  // bit 0: usable
    b.set("bLastFailureReason", d.failureReason);
    // 0x20 marks a data drive of some logical drive and 0x40 a spare. Both are looked up in the
    // configurations, so they follow a new or deleted logical drive without anything kept on the
    // physical one.
    b.set("bMoreDeviceFlags", (memberOf(m, d.number, false) ? 0x20 : 0) | (memberOf(m, d.number, true) ? 0x40 : 0) |
                                  (d.predictiveFailure ? 0x07 : 0));
    b.text("sPhysicalPort", d.port, d.port.empty() ? ' ' : '\0');
    b.set("bPhysicalBox", d.box);
    b.set("bPhysicalBay", d.bay);
    // 1 is the customary SCSI and ATA value for a medium that does not rotate, so the state's
    // "rpm" is not used for an SSD.
    b.set("dwRPM", d.ssd ? 1 : d.rpm);
    b.set("bDeviceType", d.type == DriveType::Sata ? 1 : 2);
    b.set("qwBIGTotalBlockCount", d.blocks);
    // An SSD's gauge: supported (bit 10), tripped at full endurance (bit 9).
    b.set("wExtraDeviceFlags", (d.ssd ? 0x420 : 0) | (d.ssd && d.enduranceUsed >= 10000 ? 0x200 : 0) |
                                   (d.eraseState != 0 ? 0x10 : 0));
    if (d.ssd) {
        b.set("wPowerOnHours", d.powerOnHours);
        // Bit 15 carries the full wear log beside the value: 5000 is 0x1388, and with a full log
        // 0x9388 is reported.
        b.set("wPercentEnduranceUsed", d.enduranceUsed | (d.wearLogFull ? 0x8000u : 0));
    }
    putBigEndian(b.bytes(), b.offset("bWWID"), 8, worldWideName(d.serial, d.number));
    // Comes last, so that a raw value from the state overrides what was derived above.
    for (const auto& field : d.identify) {
        b.set(field.first.c_str(), field.second);
    }
    return b.bytes();
}

Bytes senseStatistics(const PhysicalDrive& d) {
    Block b("SENSE_MNP_STATISTICS", 0);
    b.text("bSerialNumber", d.serial, ' ');
    b.text("bFirmwareRevision", d.firmware, ' ');
    for (const auto& field : d.statistics) {
        b.set(field.first.c_str(), field.second);
    }
    return b.bytes();
}

// One erase word per drive number after the fixed part; only controllers
// beyond 128 drives report the physical-drive array.
Bytes eraseProgress(const Model& m) {
    const std::size_t fixed = sizeOf("ERASE_STATE");
    // 0 words leave just the fixed part, and its offset field then stays 0.
    const std::size_t words = m.extendedPhysical() ? m.maxPhysical : 0;
    Block b("ERASE_STATE", words * 2);
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("dwFixedStructureLength", fixed);
    b.set("dwTotalStructureLength", fixed + words * 2);
    if (words != 0) {
        b.set("wOffsetToPhysicalDriveEraseState", fixed);
        for (const PhysicalDrive& d : m.drives) {
            // Placed by drive number and not by position: drive 5 has its word at fixed + 10.
            // Numbers without a drive keep 0.
            writeLE(b.bytes(), fixed + 2u * d.number, 2, d.eraseState);
        }
    }
    return b.bytes();
}

Bytes specialInquiry(const PhysicalDrive& d) {
    const char* const s = "PASS_THROUGH_SPECIAL_INQUIRY";
    Block b(s, 0);
    const std::uint8_t type = d.type == DriveType::Tape ? 1 : 0;
    // Three inquiry replies lie nested in this one structure, each filled through its own base
    // offset below.
    b.set("dwNumberInquiryCommands", 3);
    const std::size_t standard = b.offset("standardInquiryResponse");
    b.bytes()[standard] = type;
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sVendorID"), standard, VendorId, ' ');
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sProductID"), standard, d.model, ' ');
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sProductRevisionLevel"), standard, d.firmware, ' ');
    const std::size_t info = b.offset("deviceInformationResponse");
    const auto& serial = fieldOf("SCSI_DEVICE_INFORMATION", "sSerialNumber");
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bDeviceType"), 1, type);
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bPageCode"), 1, 0x80);
    // Gives the length that is really stored, since textAt cuts a longer serial to the width of
    // the field.
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bPageLength"), 1,
            std::min<std::size_t>(d.serial.size(), serial.size));
    b.textAt(serial, info, d.serial, '\0');
    const std::size_t zentiq = b.offset("zentiqInquiryResponse");
    b.bytes()[zentiq] = type;
    b.textAt(fieldOf("SCSI_ZENTIQ_INQUIRY_DATA", "sVendorID"), zentiq, VendorId, ' ');
    b.textAt(fieldOf("SCSI_ZENTIQ_INQUIRY_DATA", "sProductID"), zentiq, d.model, ' ');
    return b.bytes();
}

Bytes cacheStatus(const Model& m) {
    const std::size_t map = m.logicalMapBytes();
    const std::size_t fixed = sizeOf("CACHE_CONFIG_STATUS");
    Block b("CACHE_CONFIG_STATUS", m.extendedLogical() ? 4 * map : 0);
    // The division rounds down and the write share is what remains, so the two add up to the
    // total: 1024 MiB at 25 percent are 256 and 768.
    const unsigned read = m.cacheMiB * m.readPercent / 100u;
    b.set("wReadCacheSize", read);
    b.set("wWriteCacheSize", m.cacheMiB - read);
    b.set("wTotalMemorySize", m.cacheMiB);
    b.set("wTotalAvailableMemorySize", m.cacheMiB);
    b.set("bPercentReadCache", m.readPercent);
    b.set("bPercentWriteCache", 100u - m.readPercent);
    b.set("bDefaultPercentReadCache", m.readPercent);
    b.set("bDefaultPercentWriteCache", 100u - m.readPercent);
    b.set("bBoardPresent", 1);
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    // The four maps stay zero, so no logical drive is reported with its cache disabled or failed;
    // just their places are given.
    if (m.extendedLogical()) {
        b.set("wOffsetToExtendedCacheDisabledMap", fixed);
        b.set("wOffsetToExtendedCacheFailureMap", fixed + map);
        b.set("wOffsetToExtendedReadCacheDisabledMap", fixed + 2 * map);
        b.set("wOffsetToExtendedWriteCacheDisabledMap", fixed + 3 * map);
    }
    return b.bytes();
}

// ---------------------------------------------------------------- SCSI answers

Bytes standardInquiry(const Model& m) {
    // The reply is filled through the dictionary structure and then cut to 36 bytes, so that
    // structure must be at least as long. Byte 4 counts the bytes that follow it, 36 - 5 = 31.
    Bytes bytes(36, 0);
    Block b("SCSI_STANDARD_INQUIRY_DATA", 0);
    b.bytes()[0] = 0x0C;  // storage array controller
    b.bytes()[2] = 0x05;  // version
    b.bytes()[3] = 0x02;  // response data format
    b.bytes()[4] = static_cast<std::uint8_t>(bytes.size() - 5);
    b.text("sVendorID", VendorId, ' ');
    b.text("sProductID", m.product, ' ');
    b.text("sProductRevisionLevel", m.firmware, ' ');
    std::copy_n(b.bytes().begin(), bytes.size(), bytes.begin());
    return bytes;
}

bool vitalProductPage(const Model& m, std::uint8_t page, Bytes& bytes) {
    // Byte 3 is the page length and is set at the end, as it depends on the page: 3 for page 0x00,
    // the length of the serial for 0x80 and 12 for 0x83. readModel limits the serial to 32 bytes,
    // so one byte is enough. After false the content is not to be used.
    bytes = {0x0C, page, 0, 0};
    if (page == 0x00) {
        bytes.insert(bytes.end(), {0x00, 0x80, 0x83});
    } else if (page == 0x80) {
        bytes.insert(bytes.end(), m.serial.begin(), m.serial.end());
    } else if (page == 0x83) {
        bytes.insert(bytes.end(), {0x01, 0x03, 0x00, 0x08});  // binary, NAA, 8 bytes
        const std::uint64_t name = (0x6ull << 60) | (fnv1a(m.serial) & 0x0FFFFFFFFFFFFFFFull);
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(name >> (8 * i)));
    } else {
        return false;
    }
    bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    return true;
}

// The CISS address of a physical device: bits 6 and 7 of byte 3 set, byte 6
// the number's low byte, byte 7 its high byte plus one.
void physicalLun(Bytes& bytes, std::size_t at, std::uint16_t number) {
    // Number 261 is 0x105 and gives 0x05 in byte 6 and 0x02 in byte 7. Adding one keeps byte 7
    // from being 0, which addressedDrive does not accept.
    bytes[at + 3] = 0xC0;
    bytes[at + 6] = static_cast<std::uint8_t>(number);
    bytes[at + 7] = static_cast<std::uint8_t>((number >> 8) + 1);
}

bool reportPhysicalLuns(const Model& m, std::uint8_t flags, Bytes& bytes) {
    std::size_t entry;
    if (flags == 0x00) entry = 8;
    else if (flags == 0x02) entry = 24;
    else if (flags == 0x40) entry = 8;  // controllers only: no controller sits behind this one
    else return false;
    // The header of 8 bytes goes in first and its length field is set at the end, when the size is
    // known. The length leaves out the header: two drives with entries of 24 bytes give 48.
    bytes.assign(8, 0);
    bytes[4] = flags;
    if (flags != 0x40) {
        for (const PhysicalDrive& d : m.drives) {
            const std::size_t at = bytes.size();
            bytes.resize(at + entry, 0);
            physicalLun(bytes, at, d.number);
            if (entry == 24) {
                putBigEndian(bytes, at + 8, 8, worldWideName(d.serial, d.number));
                bytes[at + 16] = d.type == DriveType::Tape ? 1 : 0;
            }
        }
    }
    putBigEndian(bytes, 0, 4, bytes.size() - 8);
    return true;
}

bool reportLogicalLuns(const Model& m, std::uint8_t flags, Bytes& bytes) {
    if (flags != 0x00 && flags != 0x01) {
        return false;
    }
    const std::size_t entry = flags == 0x01 ? 24 : 8;
    bytes.assign(8, 0);
    bytes[4] = flags;
    for (const auto& [number, ld] : m.logical) {
        const std::size_t at = bytes.size();
        bytes.resize(at + entry, 0);
        // Plain low and high byte, without the plus one of the physical form: number 261 gives
        // 0x05 and 0x01.
        bytes[at] = static_cast<std::uint8_t>(number);
        bytes[at + 1] = static_cast<std::uint8_t>(number >> 8);
        bytes[at + 3] = 0x40;  // logical volume addressing
        if (entry == 24) {
            std::copy(ld.identifier.begin(), ld.identifier.end(), bytes.begin() + at + 8);
        }
    }
    putBigEndian(bytes, 0, 4, bytes.size() - 8);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- drives behind the controller

namespace {

// The physical drive a CISS physical address names (byte 3 0xC0, byte 6 the
// number's low byte, byte 7 its high byte plus one), or null.
const PhysicalDrive* addressedDrive(const Model& m, const std::array<std::uint8_t, 8>& lun) {
    // The unused bytes have to be zero and byte 7 at least 1, so the subtraction below stays at 0
    // or above. A well-formed address that no drive has gives null as well.
    if (lun[3] != 0xC0 || lun[7] == 0 || lun[0] != 0 || lun[1] != 0 || lun[2] != 0 || lun[4] != 0 || lun[5] != 0) {
        return nullptr;
    }
    return m.drive(static_cast<std::uint16_t>(lun[6] | ((lun[7] - 1) << 8)));
}

void putText(Bytes& bytes, std::size_t at, std::size_t width, const std::string& text) {
    // Cuts a long text and fills a short one with spaces, without a terminator. at() throws if the
    // field does not fit the buffer.
    for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

Bytes driveInquiry(const PhysicalDrive& d) {
    Bytes bytes(36, 0);
    bytes[0] = d.type == DriveType::Tape ? 0x01 : 0x00;
    bytes[1] = d.type == DriveType::Tape ? 0x80 : 0x00;  // tapes are removable media
    bytes[2] = 0x06;
    bytes[3] = 0x02;
    // The number of bytes after this one, 36 - 5.
    bytes[4] = 31;
    putText(bytes, 8, 8, VendorId);
    putText(bytes, 16, 16, d.model);
    putText(bytes, 32, 4, d.firmware);
    return bytes;
}

// Page 0x83 of a drive: its world wide name, the port's SAS address and the
// drive number as a vendor-specific designator.
bool driveVitalPage(const PhysicalDrive& d, std::uint8_t page, Bytes& bytes) {
    bytes = {static_cast<std::uint8_t>(d.type == DriveType::Tape ? 0x01 : 0x00), page, 0, 0};
    if (page == 0x00) {
        bytes.insert(bytes.end(), {0x00, 0x80, 0x83});
    } else if (page == 0x80) {
        bytes.insert(bytes.end(), d.serial.begin(), d.serial.end());
    } else if (page == 0x83) {
        // The same name as in the physical LUN list and in identifyPhysicalDrive, so a host can
        // match one drive across these answers.
        const std::uint64_t name = worldWideName(d.serial, d.number);
        bytes.insert(bytes.end(), {0x01, 0x03, 0x00, 0x08});
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(name >> (8 * i)));
        bytes.insert(bytes.end(), {0x61, 0x93, 0x00, 0x08});  // SAS, target port, NAA
        // The port address is the name plus one, which keeps the two designators apart. With all
        // three designators the page length comes to 12 + 12 + 8 = 32.
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>((name + 1) >> (8 * i)));
        bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x04, 0, 0, static_cast<std::uint8_t>(d.number >> 8),
                                   static_cast<std::uint8_t>(d.number)});
    } else {
        return false;
    }
    bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    return true;
}

Bytes modePages(std::uint8_t page) {
    // Mode parameter header (10) without block descriptors, then the caching page.
    Bytes bytes(8, 0);
    if (page == 0x08 || page == 0x3F) {
        const Bytes caching = {0x08, 0x12, 0x04, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), caching.begin(), caching.end());
    }
    // The length leaves out its own two bytes: 8 + 20 - 2 = 26 with the caching page.
    putBigEndian(bytes, 0, 2, bytes.size() - 2);
    return bytes;
}

// The wear log of an SSD (log page 0x36, ATA log 0xB6), big-endian.
Bytes wearLog(const PhysicalDrive& d) {
    // logPage and ataLog both send this buffer, so a drive reports the same wear over either
    // command set.
    Bytes bytes(512, 0);
    bytes[0] = 0x36;
    putBigEndian(bytes, 18, 2, d.powerOnHours);
    putBigEndian(bytes, 26, 2, d.enduranceUsed);
    putBigEndian(bytes, 28, 2, d.wearLogFull ? 0xFFFF : 0);
    return bytes;
}

bool logPage(const PhysicalDrive& d, std::uint8_t page, std::uint16_t parameter, Bytes& bytes) {
    if (page == 0x00) {
        // The list of supported pages. For an SSD the length in byte 3 goes up to 3 along with the
        // added page 0x36, which other drives refuse below.
        bytes = {0x00, 0x00, 0x00, 0x02, 0x00, 0x2F};
        if (d.ssd) {
            bytes[3] = 0x03;
            bytes.push_back(0x36);
        }
    } else if (page == 0x2F && parameter == 4) {
        // Informational exceptions from parameter 4: the power-cycle count.
        bytes = {0x2F, 0x00, 0x00, 0x08, 0x00, 0x04, 0x03, 0x04, 0, 0, 0, 0};
        putBigEndian(bytes, 8, 4, d.powerCycles);
    } else if (page == 0x2F) {
        // One parameter: no exception, or the one of an SSD at its endurance limit.
        const bool wornOut = d.ssd && d.enduranceUsed >= 10000;
        // wornOut uses the same limit of 10000 as the gauge in identifyPhysicalDrive, so the two
        // reports change together.
        bytes = {0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, static_cast<std::uint8_t>(wornOut ? 0x5D : 0x00),
                 static_cast<std::uint8_t>(wornOut ? 0x73 : 0x00), 0x26, 0x00};
    } else if (page == 0x36 && d.ssd) {
        bytes = wearLog(d);
    } else {
        return false;
    }
    return true;
}

// A general-purpose log of a SATA drive; the directory lists the wear log of
// an SSD.
Bytes ataLog(const PhysicalDrive& d, std::uint8_t address, std::size_t blocks) {
    // The length follows the number of blocks asked for, and an unknown address yields zeros
    // instead of an error. Zero blocks leave early, because the writes below need at least one
    // block of room.
    Bytes bytes(512u * blocks, 0);
    if (bytes.empty()) {
        return bytes;
    }
    if (address == 0x00) {
        writeLE(bytes, 0, 2, 1);  // directory version
        if (d.ssd) {
            // The directory holds a 16-bit block count at twice the log's address; the wear log
            // takes one block.
            writeLE(bytes, 2u * 0xB6, 2, 1);
        }
    } else if (address == 0xB6 && d.ssd) {
        const Bytes log = wearLog(d);
        std::copy(log.begin(), log.end(), bytes.begin());
    }
    return bytes;
}

// IDENTIFY DEVICE data; text fields with the two bytes of each word swapped,
// as the device sends them.
Bytes ataIdentify(const PhysicalDrive& d) {
    Bytes bytes(512, 0);
    auto text = [&bytes](std::size_t word, std::size_t words, const std::string& value) {
        for (std::size_t i = 0; i < 2 * words; ++i) {
            const std::uint8_t c = i < value.size() ? static_cast<std::uint8_t>(value[i]) : ' ';
            // Flipping the lowest bit of the index exchanges the two bytes of each word, so AB12
            // is stored as BA21. Short texts are filled with spaces.
            bytes[2 * word + (i ^ 1)] = c;
        }
    };
    text(10, 10, d.serial);
    text(23, 4, d.firmware);
    text(27, 20, d.model);
    // The high byte of word 83, so 0x04 there is bit 10 of the word.
    bytes[2 * 83 + 1] = 0x04;  // 48-bit addressing
    for (int i = 0; i < 8; ++i) bytes[2 * 100 + i] = static_cast<std::uint8_t>(d.blocks >> (8 * i));
    const std::uint64_t name = worldWideName(d.serial, d.number);
    for (int w = 0; w < 4; ++w) {
        // The highest 16 bits go into word 108: w = 0 shifts by 48, w = 3 by 0.
        const std::uint16_t part = static_cast<std::uint16_t>(name >> (16 * (3 - w)));
        bytes[2 * (108 + w)] = static_cast<std::uint8_t>(part >> 8);  // swapped like the text
        bytes[2 * (108 + w) + 1] = static_cast<std::uint8_t>(part);
    }
    return bytes;
}

ScsiResult accepted(const ScsiRequest& request) {
    ScsiResult result;
    // Reports the whole buffer as taken, whatever length the CDB named. The data is not stored.
    result.transferred = request.data == nullptr ? 0 : request.dataLength;
    return result;
}

ScsiResult driveCommand(const PhysicalDrive& d, const ScsiRequest& request) {
    // The cases below test the CDB length before they read past the opcode, which execute has made
    // sure is there. The drive is const and the state is out of reach, so nothing here has a
    // lasting effect.
    const std::uint8_t* cdb = request.cdb;
    const bool reading = request.direction == DataDirection::FromDevice;
    const bool writing = request.direction == DataDirection::ToDevice;
    const bool tape = d.type == DriveType::Tape;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return ScsiResult{};
    case 0x12: {  // INQUIRY
        if (request.cdbLength < 6 || !reading) return invalidFieldInCdb();
        const std::size_t asked = bigEndian(cdb + 3, 2);
        // Without the vital-page bit a page code has no meaning, so a non-zero one is refused.
        if ((cdb[1] & 0x01) == 0) {
            return cdb[2] != 0 ? invalidFieldInCdb() : answer(request, driveInquiry(d), asked);
        }
        Bytes page;
        return driveVitalPage(d, cdb[2], page) ? answer(request, page, asked) : invalidFieldInCdb();
    }
    case 0x25: {  // READ CAPACITY (10)
        if (tape) return invalidOpcode();
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        Bytes bytes(8, 0);
        // The answer is the address of the last block and not the count: 1000 blocks give 999, and
        // 0 blocks give 0 instead of wrapping. Beyond 32 bits it is 0xFFFFFFFF, by which a host
        // knows to use the 16-byte form.
        const std::uint64_t last = d.blocks == 0 ? 0 : d.blocks - 1;
        putBigEndian(bytes, 0, 4, last > 0xFFFFFFFFull ? 0xFFFFFFFFull : last);
        putBigEndian(bytes, 4, 4, 512);
        return answer(request, bytes, 8);
    }
    case 0x9E: {  // SERVICE ACTION IN (16)
        if (tape) return invalidOpcode();
        // Of the service actions under this opcode 0x10, READ CAPACITY (16), is the one answered.
        if (request.cdbLength < 16 || !reading || (cdb[1] & 0x1F) != 0x10) return invalidFieldInCdb();
        Bytes bytes(32, 0);
        putBigEndian(bytes, 0, 8, d.blocks == 0 ? 0 : d.blocks - 1);
        putBigEndian(bytes, 8, 4, 512);
        return answer(request, bytes, bigEndian(cdb + 10, 4));
    }
    case 0x5A: {  // MODE SENSE (10)
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        const std::uint8_t page = cdb[2] & 0x3F;
        if (page != 0x08 && page != 0x3F) return invalidFieldInCdb();
        return answer(request, modePages(page), bigEndian(cdb + 7, 2));
    }
    case 0x15:  // MODE SELECT (6): accepted, nothing here keeps mode pages
        // An empty parameter list is accepted with any direction. With a length, the data has to
        // come from the host and there must be a buffer.
        if (request.cdbLength < 6 || (cdb[4] != 0 && (!writing || request.data == nullptr))) return invalidFieldInCdb();
        if (cdb[4] > request.dataLength) return parameterListLength();
        return accepted(request);
    case 0x4D: {  // LOG SENSE
        if (tape) return invalidOpcode();
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        Bytes page;
        // Bytes 5 and 6 are the parameter pointer. It makes a difference for page 0x2F alone,
        // where 4 selects the power-cycle count.
        return logPage(d, cdb[2] & 0x3F, static_cast<std::uint16_t>(bigEndian(cdb + 5, 2)), page)
                   ? answer(request, page, bigEndian(cdb + 7, 2))
                   : invalidFieldInCdb();
    }
    case 0x85: {  // ATA PASS-THROUGH (16): SATA drives only
        if (d.type != DriveType::Sata) return invalidOpcode();
        if (request.cdbLength < 16) return invalidFieldInCdb();
        // The ATA command stands in byte 14. Below, byte 6 serves as the block count and byte 8 as
        // the log address, or as the high part of the count.
        const std::uint8_t command = cdb[14];
        if (command == 0xEC) {
            if (!reading) return invalidFieldInCdb();
            return answer(request, ataIdentify(d), 512);
        }
        if (command == 0x2F) {
            if (!reading) return invalidFieldInCdb();
            return answer(request, ataLog(d, cdb[8], cdb[6]), 512u * cdb[6]);
        }
        if (command == 0x92) {
            // The block count is split over two bytes: 0x10 in byte 6 and 0x01 in byte 8 make 272
            // blocks, or 139264 bytes. All of it has to be in the buffer.
            const std::size_t length = 512u * (cdb[6] | (cdb[8] << 8));
            if (!writing || request.data == nullptr || length == 0 || length > request.dataLength) {
                return invalidFieldInCdb();
            }
            return accepted(request);
        }
        return checkCondition(0x0B, 0x00, 0x00);  // aborted: command not supported by the device
    }
    case 0x3B: {  // WRITE BUFFER: the download modes
        if (request.cdbLength < 10) return invalidFieldInCdb();
        const std::uint8_t mode = cdb[1] & 0x1F;
        if (mode != 0x05 && mode != 0x07 && mode != 0x0E && mode != 0x0F) return invalidFieldInCdb();
        // A 24-bit length. Zero is accepted without data; otherwise the data has to come from the
        // host and the buffer has to cover the length.
        const std::size_t length = bigEndian(cdb + 6, 3);
        if (length != 0 && (!writing || request.data == nullptr)) return invalidFieldInCdb();
        if (length > request.dataLength && length != 0) return parameterListLength();
        return accepted(request);
    }
    default:
        return invalidOpcode();
    }
}

}  // namespace

// ---------------------------------------------------------------- the controller

std::shared_ptr<const KestrelController::Model> KestrelController::readModelOf(const json& state) {
    // Lets a caller parse a state once and hand the result to the constructor that takes a model,
    // for several controllers over the same unchanged state.
    return readModel(state);  // throws for a bad state
}

// Each controller reads its state afresh unless it is handed the model of
// an unchanged state: a model is never found by comparing states.
KestrelController::KestrelController(json& state) : state_(state), writable_(&state), model_(readModel(state)) {}

// With writable_ null, reads work as usual, while a request that would change the state ends in
// the throw of writableState.
KestrelController::KestrelController(const json& state) : state_(state), writable_(nullptr), model_(readModel(state)) {}

// The caller answers for the model having been read from this very state, as nothing here compares
// the two. A null model falls back to reading the state.
KestrelController::KestrelController(const json& state, std::shared_ptr<const Model> model)
    : state_(state), writable_(nullptr), model_(model ? std::move(model) : readModel(state)) {}

KestrelController::~KestrelController() = default;

json& KestrelController::writableState() {
    // Thrown as an exception and not returned as a SCSI status, so it reaches the calling program
    // instead of looking like a refusal by the controller.
    if (writable_ == nullptr) {
        throw std::logic_error("a request that changes the controller's state, on a state it may not change");
    }
    return *writable_;
}

namespace {

constexpr std::uint8_t BmicRead = 0x26;
constexpr std::uint8_t BmicWrite = 0x27;

ScsiResult invalidBmicCommand() {
    ScsiResult result;
    result.commandStatus = CommandStatus::InvalidCommand;
    return result;
}

}  // namespace

ScsiResult KestrelController::execute(const ScsiRequest& request) {
    // A missing CDB is answered like an unknown opcode. After this test cdb[0] may be read.
    if (request.cdb == nullptr || request.cdbLength == 0) {
        return invalidOpcode();
    }
    // An address of zeros is the controller itself. Others are offered to the storage box first
    // and then looked up as physical drives. A logical volume address, with 0x40 in byte 3, is not
    // one that addressedDrive accepts.
    const bool addressesController =
        std::all_of(request.lun.begin(), request.lun.end(), [](std::uint8_t b) { return b == 0; });
    if (!addressesController) {
        ScsiResult boxed;  // a controller of the storage system this one is cabled to
        if (answerStorageBox(state_, request, boxed)) return boxed;
        const PhysicalDrive* drive = addressedDrive(*model_, request.lun);
        if (drive == nullptr) {
            return checkCondition(IllegalRequest, 0x25, 0);  // logical unit not supported
        }
        return driveCommand(*drive, request);
    }
    const std::uint8_t* cdb = request.cdb;
    const Model& m = *model_;
    const bool reading = request.direction == DataDirection::FromDevice;

    switch (cdb[0]) {
    case 0x12: {  // INQUIRY
        if (request.cdbLength < 6 || !reading) {
            return invalidFieldInCdb();
        }
        const std::size_t asked = bigEndian(cdb + 3, 2);
        if ((cdb[1] & 0x01) == 0) {
            if (cdb[2] != 0) {
                return invalidFieldInCdb();
            }
            return answer(request, standardInquiry(m), asked);
        }
        Bytes page;
        if (!vitalProductPage(m, cdb[2], page)) {
            return invalidFieldInCdb();
        }
        return answer(request, page, asked);
    }
    case 0xC2:    // REPORT LOGICAL LUNS
    case 0xC3: {  // REPORT PHYSICAL LUNS
        if (request.cdbLength < 10 || !reading) {
            return invalidFieldInCdb();
        }
        Bytes list;
        const bool known = cdb[0] == 0xC3 ? reportPhysicalLuns(m, cdb[1], list) : reportLogicalLuns(m, cdb[1], list);
        if (!known) {
            return invalidFieldInCdb();
        }
        if (cdb[0] == 0xC3) addStorageBoxLuns(state_, cdb[1], list);
        return answer(request, list, bigEndian(cdb + 6, 4));
    }
    case 0x02:  // the CISS bus rescan, a 16-byte controller-function block
        // Nothing has to be searched for again, so a well-formed request gets a plain result
        // without data.
        if (request.cdbLength != 16 || request.direction != DataDirection::None) {
            return invalidFieldInCdb();
        }
        return ScsiResult{};
    case 0x86:  // ACCESS CONTROL IN / OUT: host access is not modelled
    case 0x87:
        return invalidOpcode();
    // These two leave the switch, as their command code stands in byte 6 and is decoded below.
    case BmicRead:
    case BmicWrite:
        break;
    default:
        return invalidOpcode();
    }

    if (request.cdbLength < 10) {
        return invalidFieldInCdb();
    }
    // Unit 258 comes as 0x02 in byte 1 and 0x01 in byte 9. The physical-drive commands use byte 9
    // as the high byte of the drive number instead.
    const std::uint16_t unit = static_cast<std::uint16_t>(cdb[1] | (cdb[9] << 8));
    const std::uint32_t block = bigEndian(cdb + 2, 4);
    const std::uint8_t command = cdb[6];
    const std::size_t asked = bigEndian(cdb + 7, 2);

    if (cdb[0] == BmicWrite && command == 0x30) {  // write one block of a logical drive
        const LogicalDrive* ld = findLogical(m, unit);
        if (ld == nullptr || block >= ld->configuration.blocks) {
            return checkCondition(IllegalRequest, 0x21, 0);  // logical block address out of range
        }
        // Both the length in the CDB and the buffer have to cover a full block, as 512 bytes are
        // copied from the data below.
        if (request.direction != DataDirection::ToDevice || request.data == nullptr ||
            std::min(asked, request.dataLength) < 512) {
            return parameterListLength();
        }
        // The current Model may be shared with other controllers, so the block goes into a copy.
        // That copy needs no rereading: the number 0xFFFF removes no drive, so the arrays keep
        // their places and the indices still fit.
        auto next = std::make_shared<Model>(*model_);
        next->logical.at(unit).blocks[block] = Bytes(request.data, request.data + 512);
        // The state is replaced first and model_ after it. On a state that may not change,
        // writableState throws here and both stay as they were.
        writableState() = rewriteState(state_, *next, 0xFFFF, nullptr, next->nextIdentifier);
        model_ = std::move(next);
        ScsiResult result;
        result.transferred = 512;
        result.stateChanged = true;
        return result;
    }
    if (cdb[0] == BmicWrite && command == 0xC0) {
        // SSD-cache destroy (sub-function 2 forced, 3 safe) of a LUN: this
        // controller holds no SSD cache, so there is nothing to dissolve.
        const std::uint32_t subFunction = block >> 16;
        if ((unit & 0xFF) != 1 || (subFunction != 2 && subFunction != 3) || findLogical(m, block & 0xFFFF) == nullptr) {
            return invalidFieldInCdb();
        }
        ScsiResult nothing;
        nothing.transferred = std::min(asked, request.dataLength);
        return nothing;
    }
    if (cdb[0] == BmicWrite) {
        if (command != 0x51) {
            return invalidBmicCommand();
        }
        if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
            return parameterListLength();
        }
        if (unit >= m.maxLogical) {
            return invalidFieldInCdb();
        }
        // The shorter of the two lengths counts, so the record is not read past the buffer.
        const std::size_t length = std::min(asked, request.dataLength);
        Bytes record(request.data, request.data + length);
        Configuration configuration;
        bool isDelete = false;
        const std::string why = decodeRecord(m, record, configuration, isDelete);
        if (!why.empty()) {
            // A record that is too short is reported as a length error and other refusals as an
            // error in the content. The text of the reason does not reach the host.
            return record.size() < sizeOf(Config) ? parameterListLength() : invalidFieldInParameters();
        }
        std::uint64_t nextIdentifier = m.nextIdentifier;
        LogicalDrive written;
        if (!isDelete) {
            // The drive being replaced is not counted as a conflict, because conflictWith passes
            // over its number.
            if (!conflictWith(m, configuration, unit).empty()) {
                return invalidFieldInParameters();
            }
            written.number = unit;
            written.configuration = std::move(configuration);
            const LogicalDrive* existing = findLogical(m, unit);
            // An existing drive keeps its identifier, so a host still recognises the volume. A new
            // one uses up a counter value, and rewriteState stores the raised counter so that the
            // value is not given out again.
            written.identifier = existing != nullptr ? existing->identifier : countedIdentifier(m, nextIdentifier++);
            if (existing != nullptr) {  // a changed configuration keeps the volume's data
                for (const auto& [number, bytes] : existing->blocks) {
                    // Blocks past the end of a smaller volume are left out; readModel would refuse
                    // a state that still held them.
                    if (number < written.configuration.blocks) written.blocks[number] = bytes;
                }
                if (existing->entry.contains("volumes")) {  // and the operating system's volumes on it
                    written.entry = json{{"volumes", existing->entry["volumes"]}};
                }
            }
        } else if (findLogical(m, unit) == nullptr) {
            ScsiResult nothing;
            nothing.transferred = length;
            return nothing;  // deleting what is not there changes nothing
        }
        json next = rewriteState(state_, m, unit, isDelete ? nullptr : &written, nextIdentifier);
        std::unique_ptr<Model> reread;
        try {
            // The new state is read back before it is stored. If readModel refuses it, the host
            // gets an error and nothing has changed, so a stored state is one that can be loaded
            // again. Rereading also renews the array indices, which may have moved.
            reread = readModel(next);
        } catch (const ControllerStateError&) {
            return invalidFieldInParameters();
        }
        // Asked for first because it may throw; the state and model_ are replaced only after it
        // has succeeded.
        json& target = writableState();
        target = std::move(next);
        model_ = std::move(reread);
        ScsiResult result;
        result.transferred = length;
        result.stateChanged = true;
        return result;
    }

    if (!reading) {
        return invalidFieldInCdb();
    }
    switch (command) {
    case 0x11: return answer(request, patched(m, "0x11", identifyController(m)), asked);
    case 0x20: {
        const LogicalDrive* ld = findLogical(m, unit);
        if (ld == nullptr || block >= ld->configuration.blocks) {
            return checkCondition(IllegalRequest, 0x21, 0);  // logical block address out of range
        }
        // A block that was not written reads as zeros. Asking for more than 512 bytes gives the
        // block and an underrun.
        const auto held = ld->blocks.find(block);
        return answer(request, held != ld->blocks.end() ? held->second : Bytes(512, 0), asked);
    }
    case 0x64: return answer(request, patched(m, "0x64", senseControllerParameters()), asked);
    case 0x65: return answer(request, senseBusParameters(m, block), asked);
    case 0x66: return answer(request, patched(m, "0x66", senseSubsystem(m)), asked);
    case 0x59: return answer(request, patched(m, "0x59", zeroAnswer("SENSE_EXPANSION_ABILITY")), asked);
    case 0x70: return answer(request, patched(m, "0x70", zeroAnswer("SURFACE_STATUS")), asked);
    case 0x72: return answer(request, patched(m, "0x72", zeroAnswer("MNP_STATUS")), asked);
    case 0x82: return answer(request, patched(m, "0x82", zeroAnswer("REDUNDANT_CONTROLLER_PARAMETERS")), asked);
    case 0x1E: {
        // The encryption sense sub-commands this controller answers.
        const std::string key = "0x1E/" + std::to_string(block);
        if (patchableAnswerSize(key) == 0) {
            return invalidBmicCommand();
        }
        return answer(request, patched(m, key, Bytes(512, 0)), asked);
    }
    case 0x10:
    case 0x12:
    case 0x50:
    case 0x55:
        // Only the controller's limit is tested. A number below it without a logical drive gets an
        // answer that shows it as empty or not configured.
        if (unit >= m.maxLogical) {
            return invalidFieldInCdb();
        }
        if (command == 0x10) return answer(request, identifyLogicalDrive(m, unit), asked);
        if (command == 0x12) {
            return answer(request, perUnit(m, "0x12", unit, senseLogicalDriveStatus(m, unit)), asked);
        }
        // The patches for 0x50 are applied here too, so patched bytes look the same in the
        // original and the current configuration.
        if (command == 0x55) {
            return answer(request, perUnit(m, "0x50", unit, senseOriginalConfiguration(m, unit)), asked);
        }
        return answer(request, perUnit(m, "0x50", unit, senseConfiguration(m, unit)), asked);
    case 0x15:
    case 0x92:
    case 0xA0: {
        std::uint16_t number = 0;
        const PhysicalDrive* drive = physicalNumber(m, block, cdb[9], number) ? m.drive(number) : nullptr;
        // A tape is answered for command 0x92 alone; the other two treat it like a drive that does
        // not exist.
        if (drive == nullptr || (command != 0x92 && drive->type == DriveType::Tape)) {
            return invalidFieldInCdb();
        }
        if (command == 0xA0) return answer(request, senseStatistics(*drive), asked);
        return answer(request, command == 0x15 ? identifyPhysicalDrive(m, *drive) : specialInquiry(*drive), asked);
    }
    case 0xE5: return answer(request, eraseProgress(m), asked);
    case 0xC1:
        if ((unit & 0xFF) != 0) {
            return invalidBmicCommand();  // the cache-LUN form: no such cache here
        }
        // Same content as below, but under a patch key of its own, so a state can make the two
        // answers differ.
        if (block == 1) {
            return answer(request, patched(m, "0xC1/1", cacheStatus(m)), asked);
        }
        return answer(request, patched(m, "0xC1", cacheStatus(m)), asked);
    default:
        return invalidBmicCommand();
    }
}

bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    // Accepts upper and lower case and no separators. An empty text succeeds with no bytes, so
    // callers that need a certain length test it themselves. After a bad digit bytes holds the
    // pairs read so far and is not to be used.
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i + j];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            // The first digit of a pair is the high one: 4B gives 4 * 16 + 11 = 75.
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// The result refers to the record that the dictionary look-up returned. The cache holds nothing
// but pointers, so clearing it leaves references handed out earlier alone. An unknown structure or
// field throws.
const Dictionary::FieldRecord& fieldOf(const char* structure, const char* name) {
    // Answers are built field by field, hundreds of look-ups a request, nearly
    // all with the same few literal names: each thread keeps what it found by
    // the two pointers, and checks the texts again before trusting an entry.
    struct Found {
        const Dictionary::StructureRecord* structure;
        const Dictionary::FieldRecord* field;
    };
    struct PointerPair {
        // Hashes the addresses and not the texts, which is what makes the look-up cheap. The
        // factor keeps a pair and its reverse from hashing alike as a rule.
        std::size_t operator()(const std::pair<const char*, const char*>& key) const {
            return std::hash<const char*>()(key.first) * 31 + std::hash<const char*>()(key.second);
        }
    };
    thread_local std::unordered_map<std::pair<const char*, const char*>, Found, PointerPair> found;
    const auto kept = found.find({structure, name});
    // The address of a freed name can come back holding another text, so equal pointers are not
    // proof enough. The comparison uses the record's own name and the caller's text; the pointers
    // stored in the key are not followed, as they may lead nowhere.
    if (kept != found.end() && std::strcmp(kept->second.field->name, name) == 0 &&
        std::strcmp(kept->second.structure->name, structure) == 0) {
        return *kept->second.field;
    }
    const Dictionary::StructureRecord* record = Dictionary::FindStructure(structure);
    const Dictionary::FieldRecord* field = record != nullptr ? Dictionary::FindField(*record, name) : nullptr;
    if (field == nullptr) {
        throw std::logic_error(std::string("structure dictionary has no field ") + structure + "." + name);
    }
    // Entries of freed names stay behind, so the cache is emptied at this size to bound its
    // memory. What is lost is looked up again.
    if (found.size() >= 4096) {
        found.clear();  // names that are not literals (patch fields) come and go with their states
    }
    // Also replaces an entry whose address now holds another name.
    found[{structure, name}] = Found{record, field};
    return *field;
}

std::size_t sizeOf(const char* structure) {
    // As with fields: kept by pointer, trusted once the text matches again.
    thread_local std::unordered_map<const char*, const Dictionary::StructureRecord*> found;
    const auto kept = found.find(structure);
    if (kept != found.end() && std::strcmp(kept->second->name, structure) == 0) {
        return kept->second->size;
    }
    const Dictionary::StructureRecord* record = Dictionary::FindStructure(structure);
    // Unknown names are not kept, so each attempt looks them up afresh and ends in the throw
    // below.
    if (record != nullptr) {
        if (found.size() >= 1024) {
            found.clear();
        }
        found[structure] = record;
    }
    if (record == nullptr) {
        throw std::logic_error(std::string("structure dictionary has no structure ") + structure);
    }
    return record->size;
}

// Takes at most 4 bytes; with more, the first ones would be shifted out. The bytes 02 00 give 512.
// There is no bounds check, so callers compare the CDB length beforehand.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    // The inverse of bigEndian, for up to 8 bytes: 48 in 4 bytes is 00 00 00 30. Bits above the
    // width are dropped, and at() throws if the field reaches past the buffer.
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

}  // namespace Emulator
