// Structures by their dictionary names, byte orders and the sense answers
// every command family of the controller builds on.

#include "emulation/machine/kestrel/controller_internal.h"

#include "dictionary/structure_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

namespace Emulator {

namespace Kestrel {

// The name must exist in the dictionary: a misspelt structure or field makes fieldOf throw
// std::logic_error, so no wrong offset comes back.
std::size_t offsetOf(const char* structure, const char* name) {
    return fieldOf(structure, name).offset;
}

// Bytes past the end of the array count as 0 and raise no error: 34 12 reads as 0x1234 at width 2,
// but 34 alone reads as 0x34. A caller that must tell a short record from a zero field has to
// check the size itself.
std::uint64_t readLE(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// The range is checked before the first byte is written, so a throw leaves the array as it was. A
// value wider than the field loses its high bytes.
void writeLE(Bytes& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    if (offset + width > bytes.size()) {
        throw std::logic_error("answer field beyond its structure");
    }
    for (std::size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Bits count from the lowest bit of the first byte, so bit 10 is mask 0x04 in byte 1 of the map. A
// bit beyond the map's length or the array is dropped silently.
void setBit(Bytes& bytes, std::size_t offset, std::size_t length, unsigned bit) {
    if (bit / 8 < length && offset + bit / 8 < bytes.size()) {
        bytes[offset + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

// Uses the numbering of setBit in reverse: a first byte of 0x05 gives {0, 2}. There is no bounds
// check here, so the caller must ensure that offset + length lies within the array.
std::set<std::uint16_t> readMap(const Bytes& bytes, std::size_t offset, std::size_t length) {
    std::set<std::uint16_t> bits;
    for (std::size_t i = 0; i < length * 8; ++i) {
        if (bytes[offset + i / 8] & (1u << (i % 8))) {
            bits.insert(static_cast<std::uint16_t>(i));
        }
    }
    return bits;
}


// 64-bit FNV-1a: each byte is XORed in before the multiplication, and the product wraps modulo
// 2^64. The result depends on the text alone, so it is the same in every run.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Two upper-case digits a byte, high half first, so 0x3F becomes "3F"; parseHexBytes turns the
// text back into the same bytes.
std::string toHex(const std::uint8_t* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}


// The top four bits are fixed at 5 and the other 60 come from the hash. The number changes only
// the low 16 bits, so two different numbers under one serial can't give the same name.
std::uint64_t worldWideName(const std::string& serial, std::uint16_t number) {
    return (0x5ull << 60) | ((fnv1a(serial) ^ number) & 0x0FFFFFFFFFFFFFFFull);
}

ScsiResult checkCondition(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier) {
    ScsiResult result;
    result.scsiStatus = ScsiStatusCheckCondition;
    result.commandStatus = CommandStatus::TargetStatus;
    // Bytes that aren't set below stay 0. The length in byte 7 counts what follows it, bytes 8 to
    // 17, so it must change along with the 18.
    result.sense.assign(18, 0);
    result.sense[0] = 0x70;  // current error, fixed format
    result.sense[2] = key;
    result.sense[7] = 10;  // additional sense length
    result.sense[12] = code;
    result.sense[13] = qualifier;
    return result;
}

ScsiResult invalidOpcode() { return checkCondition(IllegalRequest, 0x20, 0); }
ScsiResult invalidFieldInCdb() { return checkCondition(IllegalRequest, 0x24, 0); }
ScsiResult invalidFieldInParameters() { return checkCondition(IllegalRequest, 0x26, 0); }
ScsiResult parameterListLength() { return checkCondition(IllegalRequest, 0x1A, 0); }

// Unlike the refusals above, this one is reported in the command status and fills in no sense
// data.
ScsiResult invalidBmicCommand() {
    ScsiResult result;
    result.commandStatus = CommandStatus::InvalidCommand;
    return result;
}

// Two limits apply: what the command asked for and what the buffer holds. With 512 asked, a
// 256-byte buffer and 100 bytes of answer, 100 are copied and the status is an underrun; a
// 600-byte answer is cut to 256 and counts as success. Without a buffer nothing is wanted, so the
// result is a success with 0 bytes.
ScsiResult answer(const ScsiRequest& request, const Bytes& bytes, std::size_t asked) {
    ScsiResult result;
    const std::size_t room = request.data == nullptr ? 0 : request.dataLength;
    const std::size_t wanted = std::min(asked, room);
    const std::size_t count = std::min(wanted, bytes.size());
    std::copy_n(bytes.begin(), count, request.data == nullptr ? nullptr : request.data);
    result.transferred = count;
    result.commandStatus = count < wanted ? CommandStatus::DataUnderrun : CommandStatus::Success;
    return result;
}

}  // namespace Kestrel

// An odd length fails before the output is touched, while a bad digit leaves the bytes decoded so
// far: "0A1G" returns false with the single byte 0x0A. Callers must look at the result before they
// use the bytes.
bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    // The value of each character as a hex digit, 16 where it is none.
    static const std::array<std::uint8_t, 256> digits = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(16);
        for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
        return table;
    }();
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the index within 0 to 255; where char is signed, a character above 0x7F
        // would otherwise index before the table.
        const std::uint8_t high = digits[static_cast<unsigned char>(text[2 * i])];
        const std::uint8_t low = digits[static_cast<unsigned char>(text[2 * i + 1])];
        if (high == 16 || low == 16) {
            bytes.resize(i);  // what came before it, as a byte at a time left it
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

const Dictionary::FieldRecord& fieldOf(const char* structure, const char* name) {
    // Answers are built field by field, hundreds of look-ups a request, nearly
    // all with the same few literal names: each thread keeps what it found by
    // the two pointers, and checks the texts again before trusting an entry.
    struct Found {
        const Dictionary::StructureRecord* structure;
        const Dictionary::FieldRecord* field;
    };
    struct PointerPair {
        std::size_t operator()(const std::pair<const char*, const char*>& key) const {
            return std::hash<const char*>()(key.first) * 31 + std::hash<const char*>()(key.second);
        }
    };
    thread_local std::unordered_map<std::pair<const char*, const char*>, Found, PointerPair> found;
    const auto kept = found.find({structure, name});
    // The texts compared are the dictionary's own, reached through the entry, and never the old
    // key pointers, whose memory may be gone. An address reused for another name fails the
    // comparison and goes on to a fresh look-up.
    if (kept != found.end() && std::strcmp(kept->second.field->name, name) == 0 &&
        std::strcmp(kept->second.structure->name, structure) == 0) {
        return *kept->second.field;
    }
    const Dictionary::StructureRecord* record = Dictionary::FindStructure(structure);
    const Dictionary::FieldRecord* field = record != nullptr ? Dictionary::FindField(*record, name) : nullptr;
    if (field == nullptr) {
        throw std::logic_error(std::string("structure dictionary has no field ") + structure + "." + name);
    }
    // Clearing drops only the pointers kept here. References returned earlier refer to the
    // dictionary's records and stay usable.
    if (found.size() >= 4096) {
        found.clear();  // names that are not literals (patch fields) come and go with their states
    }
    // Assignment, not insertion, so that a stale entry under the same two addresses is replaced.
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
    if (record != nullptr) {
        if (found.size() >= 1024) {
            found.clear();
        }
        // Only structures that were found are kept, so an unknown name is looked up again and
        // throws each time.
        found[structure] = record;
    }
    if (record == nullptr) {
        throw std::logic_error(std::string("structure dictionary has no structure ") + structure);
    }
    return record->size;
}

// The first byte ends up highest: 12 34 gives 0x1234. The result holds four bytes, so with a
// larger width the leading ones are shifted out, and the caller must supply at least width bytes.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

// For 0x1234 at width 2 the first shift is 8, which stores 0x12, then 0x34. The bounds are checked
// byte by byte, so a throw from at() can leave the leading bytes already written.
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

}  // namespace Emulator
